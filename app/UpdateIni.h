// The update.ini store: a line-keeping INI writer. Lines of unknown shape are
// dropped at the next write; everything else keeps its order. Files are UTF-8.
#pragma once

#include <filesystem>
#include <string>

namespace kzu::app {

// Value of the first key `key` in section `section`; empty when missing.
std::string iniRead(const std::filesystem::path& file, const std::string& section, const std::string& key);
// Sets a key (replacing, inserting into its section, or appending a new section).
// The file is replaced through a temp file and a rename. Serialised per process.
// Refused (false, file untouched) when any text holds a line break, the key is
// empty or holds "=", or the section holds "]": they could not be read back.
[[nodiscard]] bool iniWrite(const std::filesystem::path& file, const std::string& section, const std::string& key,
                            const std::string& value);

}  // namespace kzu::app
