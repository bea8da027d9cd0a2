// QR code images for the login page: the text becomes a QR Code Model 2 symbol
// (mode chosen for the whole text, error level raised while the version holds,
// automatic mask), drawn into an uncompressed 24-bit bottom-up BMP of the asked
// size and, when wanted, wrapped as a base64 data URL. Pure functions; nothing
// touches the disk. Deterministic: the same text gives the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kzu::account {

// eccIndex: 0 = L, 1 = M, 2 = Q, 3 = H, anything else M.
// nullopt when width or height is not in 1..32767 or the text does not fit the
// largest symbol.
std::optional<std::vector<uint8_t>> makeQrBmp(std::string_view text, int width, int height, int eccIndex);

// "data:image/bmp;base64,..." of makeQrBmp, or with asImgTag the HTML
// <img src="data:image/bmp;base64,..." /> tag; nullopt when makeQrBmp fails.
std::optional<std::string> makeQrDataUrl(std::string_view text, int width, int height, int eccIndex, bool asImgTag);

}  // namespace kzu::account
