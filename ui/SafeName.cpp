/*
 * Checks that outside names can each stand as one path component, and joins them under a base
 * folder. pathUnder gives up on the first part that fails isSafePathComponent. It then compares
 * the normalised result with the normalised base, so any path it returns lies lexically under
 * base.
 */
#include "ui/SafeName.h"

#include <algorithm>

namespace kzu::ui {

bool isSafePathComponent(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char ch) {
    // The cast to unsigned char keeps UTF-8 bytes (0x80 and up) from reading as negative, so only
    // ASCII controls and DEL are refused.
    const auto c = static_cast<unsigned char>(ch);
    return c == '/' || c == '\\' || c < 0x20 || c == 0x7F;
  });
}

std::optional<std::filesystem::path> pathUnder(const std::filesystem::path& base,
                                               std::initializer_list<std::string_view> parts) {
  std::filesystem::path result = base;
  for (std::string_view part : parts) {
    if (!isSafePathComponent(part)) return std::nullopt;
    // A u8string source makes std::filesystem read the bytes as UTF-8 rather than in the narrow
    // native encoding.
    result /= std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(part.data()), part.size()));
  }
  // Safe components cannot climb, but the check stays as the contract says.
  const auto normalBase = base.lexically_normal();
  const auto rel = result.lexically_normal().lexically_relative(normalBase);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return result;
}

}  // namespace kzu::ui
