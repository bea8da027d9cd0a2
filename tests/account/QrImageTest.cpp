/*
 * Tests makeQrBmp and makeQrDataUrl. They draw the QR symbol for a text at an error-correction
 * level from 0 to 3, as an uncompressed 24-bit BMP of the requested size. The symbol is scaled by
 * a whole number of pixels per module and centred, with no quiet zone added. Sizes outside 1 to
 * 32767, or text too long for any version, give an empty result. The data URL carries the same BMP
 * bytes in base64, optionally inside an img tag. The last test adds a white border and checks that
 * zbarimg reads the text back.
 */
#include "account/QrImage.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>

#include "tests/support/TestSupport.h"

namespace {

using kzu::account::makeQrBmp;
using kzu::account::makeQrDataUrl;

// b[at + 3] is widened to uint32_t before the shift by 24, so a byte from 0x80 up does not shift
// into the sign bit of int.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Reads pixel (x, y) counted from the top-left corner: true when black.
bool dark(const std::vector<uint8_t>& bmp, int x, int y) {
  // Width is at offset 18 and height at 22 of the 40-byte info header.
  const int width = static_cast<int>(le32(bmp, 18));
  const int height = static_cast<int>(le32(bmp, 22));
  // Each row is padded to a multiple of four bytes. For width 201: 201 * 24 + 31 = 4855 bits, / 32
  // = 151, * 4 = 604 bytes.
  const size_t stride = ((width * 24 + 31) / 32) * 4;
  // Pixel data starts at byte 54, three bytes per pixel. With a positive height the rows are
  // stored bottom-up, so row y from the top is stored row height - 1 - y.
  const uint8_t* p = bmp.data() + 54 + (height - 1 - y) * stride + x * 3;
  // Each pixel must be pure black or pure white; checking the first byte then tells which.
  EXPECT_TRUE((p[0] == 0 && p[1] == 0 && p[2] == 0) || (p[0] == 255 && p[1] == 255 && p[2] == 255));
  return p[0] == 0;
}

TEST(QrImageTest, HeaderAndSizeOfA200By200Image) {
  const auto bmp = makeQrBmp("https://account.kzu.local/wx/scan?id=1", 200, 200, 2);
  ASSERT_TRUE(bmp);
  // 120054 = 54 header bytes + 200 rows of 600 bytes, already a multiple of four.
  ASSERT_EQ(bmp->size(), 120054u);
  EXPECT_EQ((*bmp)[0], 'B');
  EXPECT_EQ((*bmp)[1], 'M');
  struct Field {
    size_t offset;
    int size;
    uint32_t value;
  };
  // In order: file size, reserved, pixel offset, info header size, width, height, planes, bits per
  // pixel, no compression, pixel bytes, 2835 pixels per metre (about 72 dpi) on both axes, and no
  // palette.
  const Field fields[] = {{2, 4, 120054}, {6, 4, 0},     {10, 4, 54}, {14, 4, 40}, {18, 4, 200},
                          {22, 4, 200},   {26, 2, 1},    {28, 2, 24}, {30, 4, 0},  {34, 4, 120000},
                          {38, 4, 2835},  {42, 4, 2835}, {46, 4, 0},  {50, 4, 0}};
  for (const auto& f : fields)
    EXPECT_EQ(f.size == 2 ? le16(*bmp, f.offset) : le32(*bmp, f.offset), f.value) << "offset " << f.offset;

  // Rows are padded to four bytes: 201 pixels take 603 bytes, stored in 604.
  const auto odd = makeQrBmp("x", 201, 10, 1);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->size(), 54u + 604u * 10u);
  // Compares the two optionals, so both results must exist and hold equal bytes.
  EXPECT_EQ(makeQrBmp("x", 201, 10, 1), odd) << "the same text gives the same bytes";
}

TEST(QrImageTest, SymbolIsCentredAndScaledWithoutExtraQuietZone) {
  // 20 bytes at level Q: version 2, 25 modules, scale 8: fills 200 pixels.
  const auto full = makeQrBmp("https://kzu.local/ab", 200, 200, 2);
  ASSERT_TRUE(full);
  EXPECT_TRUE(dark(*full, 0, 0)) << "finder pattern touches the corner";
  EXPECT_TRUE(dark(*full, 199, 0));
  EXPECT_TRUE(dark(*full, 0, 199));
  // Module (1,1) at scale 8 spans pixels 8 to 15; pixel 12 is its centre.
  EXPECT_FALSE(dark(*full, 8 + 4, 8 + 4)) << "module (1,1): the finder's white ring";
  EXPECT_FALSE(dark(*full, 7 * 8 + 4, 4)) << "module (7,0): the separator";

  // 30 bytes: version 3, 29 modules, scale 6: 174 pixels with 13 left over on each side.
  const auto margin = makeQrBmp("https://kzu.local/abcdefghijkl", 200, 200, 2);
  ASSERT_TRUE(margin);
  // 200 / 29 rounds down to scale 6, so the symbol takes 174 pixels and leaves (200 - 174) / 2 =
  // 13 on each side. Pixels 12 and 187 fall in the margin; 13 and 186 are the finder's outer
  // corners.
  EXPECT_FALSE(dark(*margin, 12, 12));
  EXPECT_TRUE(dark(*margin, 13, 13));
  EXPECT_TRUE(dark(*margin, 13 + 173, 13));
  EXPECT_FALSE(dark(*margin, 13 + 174, 13));
}

TEST(QrImageTest, RefusesWhatCannotBeDrawn) {
  struct Case {
    const char* name;
    std::string text;
    int width, height;
  };
  // Version 40 holds at most 2953 bytes even at the lowest level, so 3000 bytes fit at no level.
  const Case cases[] = {
      {"zero width", "x", 0, 200},
      {"negative height", "x", 200, -1},
      {"width 32768", "x", 32768, 10},
      {"height 32768", "x", 10, 32768},
      {"too long for version 40", std::string(3000, 'a'), 200, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(makeQrBmp(c.text, c.width, c.height, 2));
    EXPECT_FALSE(makeQrDataUrl(c.text, c.width, c.height, 2, false));
  }
}

TEST(QrImageTest, DataUrlCarriesTheBmpInBase64) {
  const std::string text = "https://kzu.local/qr";
  const auto bmp = makeQrBmp(text, 60, 60, 2);
  const auto url = makeQrDataUrl(text, 60, 60, 2, false);
  const auto tag = makeQrDataUrl(text, 60, 60, 2, true);
  ASSERT_TRUE(bmp && url && tag);
  const std::string prefix = "data:image/bmp;base64,";
  // rfind with start position 0 is a starts-with check.
  ASSERT_EQ(url->rfind(prefix, 0), 0u);
  EXPECT_EQ(*tag, "<img src=\"" + *url + "\" />");

  const std::string b64 = url->substr(prefix.size());
  // The base64 text must be a single line with no line breaks.
  EXPECT_EQ(b64.find_first_of("\r\n"), std::string::npos);
  std::vector<uint8_t> decoded(b64.size());
  const int n =
      EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  ASSERT_GE(n, 0);
  // EVP_DecodeBlock counts the padding bytes too.
  const size_t padding = b64.size() - b64.find_last_not_of('=') - 1;
  decoded.resize(static_cast<size_t>(n) - padding);
  EXPECT_EQ(decoded, *bmp);
}

// Copies the BMP into a PGM with a white quiet zone around it, so an ordinary
// scanner can read a symbol that fills its image edge to edge.
void writePgmWithQuietZone(const std::vector<uint8_t>& bmp, const std::filesystem::path& path) {
  const int width = static_cast<int>(le32(bmp, 18));
  const int height = static_cast<int>(le32(bmp, 22));
  // A 40-pixel white border gives the scanner the quiet zone the BMP leaves out.
  const int border = 40;
  std::ofstream out(path, std::ios::binary);
  // A binary PGM header: P5, then width and height, then a maximum grey value of 255.
  out << "P5\n" << width + 2 * border << " " << height + 2 * border << "\n255\n";
  // Pixels outside the BMP are white; inside, dark pixels become 0 and light ones 255.
  for (int y = -border; y < height + border; ++y)
    for (int x = -border; x < width + border; ++x)
      out.put(x < 0 || y < 0 || x >= width || y >= height || !dark(bmp, x, y) ? char(255) : char(0));
}

// Covers levels 0 to 3 with digits only, uppercase URL characters, UTF-8 bytes and a 600-byte
// text, all at 400 by 400 pixels.
TEST(QrImageTest, ScannerReadsBackTheText) {
  kzu::test::Sandbox box("qr");
  struct Case {
    const char* name;
    std::string text;
    int level;
  };
  const Case cases[] = {
      {"login URL", "https://account.kzu.local/wx/scan?scene_id=1000", 2},
      {"numeric", "20261212123456789", 0},
      {"alphanumeric", "HTTPS://KZU.LOCAL/QR/42", 1},
      {"UTF-8 bytes", "扫码登录 kzu游戏盒子", 3},
      {"long text", std::string(600, 'k'), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bmp = makeQrBmp(c.text, 400, 400, c.level);
    ASSERT_TRUE(bmp);
    const auto pgm = box / "qr.pgm";
    writePgmWithQuietZone(*bmp, pgm);
    // -Sdisable turns off every symbology, then -Sqrcode.enable turns QR back on. --raw prints
    // just the decoded data.
    const auto result =
        kzu::test::runProgram("/usr/bin/zbarimg", {"-q", "--raw", "-Sdisable", "-Sqrcode.enable", pgm.string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // zbarimg ends each decoded symbol with a newline, so the text followed by "\n" must appear in
    // the output.
    EXPECT_NE(result.output.find(c.text + "\n"), std::string::npos) << result.output;
  }
}

}  // namespace
