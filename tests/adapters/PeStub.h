// The smallest file the box takes for a Windows program of a given machine:
// a DOS header pointing at a PE signature and its machine field.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

namespace kzu::test {

inline constexpr std::uint16_t kPeI386 = 0x014c;
inline constexpr std::uint16_t kPeAmd64 = 0x8664;

inline void writePeStub(const std::filesystem::path& at, std::uint16_t machine) {
  std::string bytes(0x40, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3c] = 0x40;
  bytes += std::string("PE\0\0", 4);
  bytes.push_back(static_cast<char>(machine & 0xff));
  bytes.push_back(static_cast<char>(machine >> 8));
  bytes += std::string(32, '\0');
  std::filesystem::create_directories(at.parent_path());
  writeText(at, bytes);
}

}  // namespace kzu::test
