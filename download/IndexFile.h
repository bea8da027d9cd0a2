// The index file of a download in progress (T + ".efdindex"):
//   KZU:SLICED-FILE-DOWNLOAD(2.0){"url":"...","file_size":N,"slices":[[b,e,c],...]}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "download/SliceInfo.h"

namespace dl {

inline constexpr const char* kIndexMagic = "KZU:SLICED-FILE-DOWNLOAD(2.0)";

struct IndexData {
  std::string url;
  int64_t fileSize = -1;
  std::vector<SliceInfo> slices;  // index = position
};

// The file's text, as written.
std::string formatIndex(const std::string& url, int64_t fileSize, const std::vector<SliceInfo>& slices);

// Writes through a temp file and a rename, so a crash leaves the old or the new
// index, never a torn one. False when it could not be written.
[[nodiscard]] bool writeIndex(const std::string& path, const std::string& url, int64_t fileSize,
                              const std::vector<SliceInfo>& slices);

// Parses index text; false when the magic, the braces, "file_size" or "slices"
// are missing. Groups that do not hold three numbers are skipped.
[[nodiscard]] bool parseIndex(const std::string& text, IndexData& out);

// Reads and parses the file; false when it is missing, empty or unreadable.
[[nodiscard]] bool readIndex(const std::string& path, IndexData& out);

}  // namespace dl
