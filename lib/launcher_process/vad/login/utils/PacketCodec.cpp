/*
 * Turns bytes into printable text, six bits per character, and back, and packs the 16-byte
 * little-endian header that leads each login gate message. MakeMessage chains PackHeader and
 * EncodeBuf, and DecodeHeader chains DecodeBuf and UnpackHeader. No state is kept between calls.
 */
#include "lib/launcher_process/vad/login/utils/PacketCodec.h"

#include <cstring>
#include <vector>

namespace {

constexpr unsigned char kFirstChar = 0x3C;      // '<'
constexpr unsigned char kLastDecodable = 0x7C;  // '|'
constexpr char kNumberAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz<=>@[\\]?";

}  // namespace

// Three input bytes give four characters. carry holds the last byte's low r bits (r is 0, 2 or 4),
// and after each third byte those bits go out as a whole character. A 16-byte header gives 20
// characters plus 2 for its last byte, 22 in all.
int EncodeBuf(const unsigned char* src, int length, char* dst) {
  int written = 0;
  unsigned carry = 0;
  int r = 0;
  for (int i = 0; i < length; ++i) {
    unsigned b = src[i];
    unsigned made = (carry | (b >> (2 + r))) & 0x3F;
    carry = ((b << (6 - r)) & 0xFF) >> 2;
    r += 2;
    dst[written++] = static_cast<char>(made + kFirstChar);
    if (r == 6) {
      dst[written++] = static_cast<char>(carry + kFirstChar);
      carry = 0;
      r = 0;
    }
  }
  // A single input byte 0xFF thus gives '{' then 'l' (0x3F and 0x30 above '<').
  if (r != 0) dst[written++] = static_cast<char>(carry + kFirstChar);
  return written;
}

int DecodeBuf(const char* src, int length, unsigned char* dst) {
  static constexpr unsigned kMask[7] = {0, 0, 0xFC, 0, 0xF0, 0, 0xC0};
  int written = 0;
  int s = 2;
  int madeBits = 0;
  unsigned pending = 0;
  for (int i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(src[i]);
    // A '!', '#' or NUL ends decoding here.
    if (c < kFirstChar || c > kLastDecodable) break;
    unsigned v = c - kFirstChar;
    // When six new bits finish a byte, that byte is written. After a group's fourth character (s
    // is 6) nothing is held. For example, '{' then 'l' decodes to 0xFC | 0x03, which is 0xFF.
    if (madeBits + 6 >= 8) {
      dst[written++] = static_cast<unsigned char>(pending | ((v & 0x3F) >> (6 - s)));
      madeBits = 0;
      if (s < 6) {
        s += 2;
      } else {
        s = 2;
        continue;
      }
    }
    pending = (v << s) & kMask[s];
    madeBits += 8 - s;
  }
  return written;
}

std::string DecodeString(std::string_view text) {
  std::vector<unsigned char> out(text.size() + 100);
  int n = DecodeBuf(text.data(), static_cast<int>(text.size()), out.data());
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

std::string DecodeString(const char* text) { return text ? DecodeString(std::string_view(text)) : std::string(); }

std::string EncodeBytes(std::string_view bytes) {
  std::string out(bytes.size() * 4 / 3 + 2, '\0');
  int n = EncodeBuf(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), out.data());
  out.resize(static_cast<size_t>(n));
  return out;
}

int EncodeNumber(uint32_t value, char* dst) {
  for (int i = 0; i < 4; ++i) {
    // All four bytes are checked before any is written, so a refused value leaves dst untouched.
    if (((value >> (8 * i)) & 0xFF) >= 60) return 0;
  }
  for (int i = 0; i < 4; ++i) dst[i] = kNumberAlphabet[(value >> (8 * i)) & 0xFF];
  return 4;
}

void PackHeader(const DefaultMessage& msg, unsigned char out[kMessageHeaderSize]) {
  // Lowest byte first at the fixed offsets 0, 4, 8, 10, 12 and 14, which fills exactly 16 bytes.
  auto put = [&](int at, uint32_t v, int size) {
    for (int i = 0; i < size; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put(0, msg.Recog, 4);
  put(4, msg.Recog2, 4);
  put(8, msg.Ident, 2);
  put(10, msg.Param, 2);
  put(12, msg.Tag, 2);
  put(14, msg.Series, 2);
}

DefaultMessage UnpackHeader(const unsigned char in[kMessageHeaderSize]) {
  auto get = [&](int at, int size) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= uint32_t(in[at + i]) << (8 * i);
    return v;
  };
  DefaultMessage msg;
  msg.Recog = get(0, 4);
  msg.Recog2 = get(4, 4);
  msg.Ident = static_cast<uint16_t>(get(8, 2));
  msg.Param = static_cast<uint16_t>(get(10, 2));
  msg.Tag = static_cast<uint16_t>(get(12, 2));
  msg.Series = static_cast<uint16_t>(get(14, 2));
  return msg;
}

std::optional<std::string> MakeMessage(uint32_t recog, uint32_t recog2, uint16_t ident, uint16_t param, uint16_t tag,
                                       uint16_t series, const char* body) {
  DefaultMessage msg{recog, recog2, ident, param, tag, series};
  unsigned char header[kMessageHeaderSize];
  PackHeader(msg, header);
  size_t bodyLen = body ? std::strlen(body) : 0;
  // Room for the 22 header characters, one spare, and two per body byte, which covers EncodeBuf's
  // four characters per three bytes.
  std::string out(2 * bodyLen + 23, '\0');
  int n = EncodeBuf(header, kMessageHeaderSize, out.data());
  if (n != kEncodedHeaderSize) return std::nullopt;
  if (bodyLen > 0) {
    int m = EncodeBuf(reinterpret_cast<const unsigned char*>(body), static_cast<int>(bodyLen), out.data() + n);
    if (m <= 0) return std::nullopt;
    n += m;
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<DefaultMessage> DecodeHeader(std::string_view packet) {
  if (packet.size() < static_cast<size_t>(kEncodedHeaderSize)) return std::nullopt;
  // Two bytes of room beyond the 16. Decoding stops short of 16 only when a header character is
  // out of range.
  unsigned char header[kMessageHeaderSize + 2] = {};
  int n = DecodeBuf(packet.data(), kEncodedHeaderSize, header);
  if (n < kMessageHeaderSize) return std::nullopt;
  return UnpackHeader(header);
}
