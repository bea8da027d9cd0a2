// One byte range of a download and how much of it is stored in its part file.
#pragma once

#include <cstdint>
#include <string>

namespace dl {

struct SliceInfo {
  int64_t begin = 0;
  int64_t end = -1;      // inclusive; -1 when the file size is unknown
  int64_t capacity = 0;  // bytes stored in the part file
  int32_t index = 0;     // names the part file

  // -1 when the end is open.
  int64_t length() const { return end < 0 ? -1 : end - begin + 1; }
  bool isComplete() const { return end >= 0 && capacity >= length(); }
};

// T + ".part" + N.
inline std::string partPath(const std::string& target, int32_t index) {
  return target + ".part" + std::to_string(index);
}

// T + ".efdindex".
inline std::string indexPath(const std::string& target) { return target + ".efdindex"; }

}  // namespace dl
