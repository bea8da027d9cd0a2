/*
 * Turns text into a QR symbol with qrcodegen, then paints it into a BMP buffer by hand: makeQrBmp
 * checks the size, encodes, writes the 54-byte header and scales the dark modules into the centre
 * of a white image. makeQrDataUrl base64-encodes that buffer with OpenSSL's EVP_EncodeBlock. put16
 * and put32 write the little-endian header fields.
 */
#include "account/QrImage.h"

#include <openssl/evp.h>

#include <algorithm>
#include <exception>
#include <limits>

#include "qrcodegen.hpp"

namespace kzu::account {
namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

constexpr int kMaxSide = 32768;
constexpr uint32_t kHeaderSize = 54;

QrCode::Ecc eccOf(int index) {
  switch (index) {
    case 0: return QrCode::Ecc::LOW;
    case 2: return QrCode::Ecc::QUARTILE;
    case 3: return QrCode::Ecc::HIGH;
    default: return QrCode::Ecc::MEDIUM;
  }
}

std::optional<QrCode> encode(std::string_view text, int eccIndex) {
  try {
    std::vector<QrSegment> segments;
    // makeSegments reads a C string and would stop at the first NUL, so text containing one goes
    // whole into a single byte segment.
    if (text.find('\0') == std::string_view::npos) {
      // Picks numeric, alphanumeric or byte mode for the whole text.
      segments = QrSegment::makeSegments(std::string(text).c_str());
    } else {
      segments.push_back(QrSegment::makeBytes(std::vector<uint8_t>(text.begin(), text.end())));
    }
    // Versions 1 to 40, automatic mask (-1), and the error level raised as long as the chosen
    // version still fits (true).
    return QrCode::encodeSegments(segments, eccOf(eccIndex), 1, 40, -1, true);
  } catch (const std::exception&) {
    return std::nullopt;  // too long for version 40
  }
}

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::optional<std::vector<uint8_t>> makeQrBmp(std::string_view text, int width, int height, int eccIndex) {
  if (width <= 0 || height <= 0 || width >= kMaxSide || height >= kMaxSide) return std::nullopt;
  // Rows are padded to a multiple of 4 bytes: width 5 has 15 pixel bytes and a stride of 16; width
  // 100 has 300.
  const uint64_t stride = ((static_cast<uint64_t>(width) * 24 + 31) / 32) * 4;
  const uint64_t imageSize = stride * static_cast<uint64_t>(height);
  // The file size at offset 2 and the image size at offset 34 are 32-bit fields.
  if (imageSize + kHeaderSize > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  auto qr = encode(text, eccIndex);
  if (!qr) return std::nullopt;

  std::vector<uint8_t> bmp(kHeaderSize + imageSize, 0xFF);
  std::fill(bmp.begin(), bmp.begin() + kHeaderSize, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(bmp, 2, static_cast<uint32_t>(bmp.size()));
  put32(bmp, 10, kHeaderSize);
  // The BMP layout: a 40-byte info header, then width, a positive height (rows stored bottom-up),
  // one plane, 24 bits per pixel, the image size and the resolution.
  put32(bmp, 14, 40);
  put32(bmp, 18, static_cast<uint32_t>(width));
  put32(bmp, 22, static_cast<uint32_t>(height));
  put16(bmp, 26, 1);
  put16(bmp, 28, 24);
  put32(bmp, 34, static_cast<uint32_t>(imageSize));
  put32(bmp, 38, 2835);
  put32(bmp, 42, 2835);

  const int n = qr->getSize();
  // The largest whole scale that fits both sides, at least 1: a 200x200 image with a 21-module
  // symbol gets scale 9, a 189-pixel symbol and left = top = 5. When n exceeds a side, the scale
  // is 1 and left or top goes negative.
  const int scale = std::max(1, std::min(width / n, height / n));
  const int left = (width - scale * n) / 2;
  const int top = (height - scale * n) / 2;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if (!qr->getModule(x, y)) continue;
      // A symbol larger than the image overflows the margins; clip to the image.
      for (int py = std::max(0, top + y * scale); py < std::min(height, top + (y + 1) * scale); ++py) {
        // Row py counted from the top is stored at height-1-py because the rows are bottom-up.
        uint8_t* row = bmp.data() + kHeaderSize + static_cast<uint64_t>(height - 1 - py) * stride;
        for (int px = std::max(0, left + x * scale); px < std::min(width, left + (x + 1) * scale); ++px)
          std::fill_n(row + px * 3, 3, 0);
      }
    }
  }
  return bmp;
}

std::optional<std::string> makeQrDataUrl(std::string_view text, int width, int height, int eccIndex, bool asImgTag) {
  auto bmp = makeQrBmp(text, width, height, eccIndex);
  if (!bmp) return std::nullopt;
  // EVP_EncodeBlock writes 4 characters for every 3 input bytes, padding included, plus a
  // terminating NUL; the resize drops that NUL.
  std::string b64(4 * ((bmp->size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), bmp->data(), static_cast<int>(bmp->size()));
  b64.resize(n < 0 ? 0 : static_cast<size_t>(n));
  std::string url = "data:image/bmp;base64," + b64;
  if (asImgTag) return "<img src=\"" + url + "\" />";
  return url;
}

}  // namespace kzu::account
