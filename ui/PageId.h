// The name hash that identifies page classes, live pages and the main page's
// alert commands.
#pragma once

#include <cstdint>
#include <string_view>

namespace kzu::ui {

// Start with 0; per byte (as a signed char, sign-extended): rotate left by 6,
// then XOR the byte in. Stops at the first zero byte; null gives 0.
constexpr std::uint32_t page_id(std::string_view name) {
  std::uint32_t value = 0;
  for (char c : name) {
    if (c == '\0') break;
    value = (value << 6) | (value >> 26);
    value ^= static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
  }
  return value;
}

constexpr std::uint32_t page_id(const char* name) { return name == nullptr ? 0 : page_id(std::string_view(name)); }

}  // namespace kzu::ui
