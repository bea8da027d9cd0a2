// The archive built into the kzu executable (it stands for the Windows resource
// RCDATA 10000): its bytes, and writing them out as box.res.
//
// The build links the bytes into `kzu` only (main/CMakeLists.txt); any other
// program linking kzu_res (tests, tools) sees an empty archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace kzu::res {

// The embedded archive; empty in programs built without one.
std::span<const std::uint8_t> embeddedArchive();

// Writes the embedded archive to `target` (box.res), creating missing folders
// and replacing the file atomically. False when there is no embedded archive
// or the write fails (logged as an archive error).
[[nodiscard]] bool writeEmbeddedArchive(const std::filesystem::path& target);

// The main function's step at start: writes box.res on a first launch (after
// an install or upgrade), and also when box.res is missing. Returns true when
// box.res exists afterwards.
bool ensure_box_res(const std::filesystem::path& target, bool firstLaunch);

}  // namespace kzu::res
