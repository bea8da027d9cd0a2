// The 256 colours a server list may pick for its titles, by palette index
// (CSS classes "c" + three-digit index for text, "b" + index for background).
#pragma once

#include <array>
#include <string_view>

namespace kzu::game {

// "#rrggbb", lower-case hex. Read-only, shared by every thread.
extern const std::array<std::string_view, 256> kServerPalette;

}  // namespace kzu::game
