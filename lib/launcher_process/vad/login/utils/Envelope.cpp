/*
 * Builds the body envelope: a 23-byte header followed by the body, scrambled in place.
 * RandomEnvelopeKeys draws the per-packet keys. WrapBodyWith writes the magic, the keys, the CRC
 * of the plain body and the plain body's length, then appends the body and scrambles only the part
 * after the header.
 */
#include "lib/launcher_process/vad/login/utils/Envelope.h"

#include <zlib.h>

#include <random>

namespace {

// Shifts s and 8 - s both stay within 1..7 for s = 1..7, which are the values P holds. For
// example, rotl8(0x81, 1) is 0x03.
uint8_t rotl8(uint8_t x, unsigned s) { return static_cast<uint8_t>((x << s) | (x >> (8 - s))); }
uint8_t rotr8(uint8_t x, unsigned s) { return static_cast<uint8_t>((x >> s) | (x << (8 - s))); }

constexpr std::array<uint8_t, 256> kReversed = [] {
  std::array<uint8_t, 256> t{};
  for (int x = 0; x < 256; ++x) {
    // Bit i of x moves to bit 7 - i, so 0x01 maps to 0x80 and 0x06 maps to 0x60.
    for (int i = 0; i < 8; ++i) t[x] = static_cast<uint8_t>(t[x] | (((x >> i) & 1) << (7 - i)));
  }
  return t;
}();

uint8_t reverseBits(uint8_t x) { return kReversed[x]; }

void putLE32(std::string& out, uint32_t v) {
  // The least significant byte goes first, so 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

EnvelopeKeys RandomEnvelopeKeys() {
  // Each thread keeps its own generator; the keys travel in the envelope, so
  // they only have to look random.
  thread_local std::mt19937 rng{std::random_device{}()};
  EnvelopeKeys k;
  for (int i = 0; i < 7; ++i) k.P[i] = static_cast<uint8_t>(i + 1);
  // Each P[i] swaps with an index below i, so all seven entries stay a permutation of 1..7. Only
  // P[0..5] drive the six rounds.
  for (int i = 6; i >= 1; --i) std::swap(k.P[i], k.P[rng() % i]);
  // Taking % 255 keeps these bytes within 0..254.
  k.A = static_cast<uint8_t>(rng() % 255);
  k.B = static_cast<uint8_t>(rng() % 255);
  k.C = static_cast<uint8_t>(rng() % 255);
  k.K = static_cast<uint8_t>(rng() % 255);
  // ScrambleBody does nothing when K is 0, so a 0 draw is replaced by a fixed non-zero key.
  if (k.K == 0) k.K = 134;
  return k;
}

uint32_t EnvelopeCrc(std::string_view body) {
  // zlib complements on entry and exit; entering with all ones makes the
  // register start from 0 while the result is still complemented.
  return static_cast<uint32_t>(
      crc32(0xFFFFFFFFUL, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
}

void ScrambleBody(uint8_t* d, size_t n, const EnvelopeKeys& keys) {
  // With an empty body or a zero key the bytes are left exactly as they are.
  if (n == 0 || keys.K == 0) return;
  // Each round r uses bit r of dir to choose the rotation direction and bit r of inv to choose bit
  // reversal or complement. Bits 2r and 2r+1 of sel choose the mix: a constant, or the previous
  // output byte XORed, added or subtracted. Together, dir and inv take 12 bits of A and B, and sel
  // takes 12 bits of B and C.
  const unsigned dir = keys.A & 0x3F;
  const unsigned inv = ((keys.B & 0x0F) << 2) | (keys.A >> 6);
  const unsigned sel = (unsigned(keys.C) << 4) | (keys.B >> 4);
  uint8_t prev = keys.K;
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = d[i];
    for (unsigned r = 0; r < 6; ++r) {
      unsigned s = keys.P[r];
      uint8_t y = (dir >> r) & 1 ? rotr8(x, s) : rotl8(x, s);
      y = (inv >> r) & 1 ? reverseBits(y) : static_cast<uint8_t>(~y);
      switch ((sel >> (2 * r)) & 3) {
        case 0: x = y ^ 0x3C; break;
        case 1: x = y ^ prev; break;
        case 2: x = static_cast<uint8_t>(y + prev); break;
        default: x = static_cast<uint8_t>(y - prev); break;
      }
    }
    d[i] = x;
    // Chaining on the scrambled byte means that each byte depends on every byte before it,
    // starting from K.
    prev = x;
  }
  const size_t h = n / 2;
  // Then up to eight byte pairs (j, j+h) are mixed, with bit j of K choosing which side gets ~w.
  // For n = 5, h is 2: pairs (0,2) and (1,3) are mixed and byte 4 is untouched. For n = 1, no pair
  // is formed.
  for (size_t j = 0; j < std::min<size_t>(h, 8); ++j) {
    uint8_t u = d[j];
    uint8_t w = d[j + h];
    if ((keys.K >> j) & 1) {
      d[j] = static_cast<uint8_t>(~w);
      d[j + h] = u ^ w;
    } else {
      d[j] = u ^ w;
      d[j + h] = static_cast<uint8_t>(~w);
    }
  }
}

std::string WrapBodyWith(std::string_view body, const EnvelopeKeys& keys) {
  std::string out;
  out.reserve(kEnvelopeHeaderSize + body.size());
  putLE32(out, kEnvelopeMagic);
  for (uint8_t p : keys.P) out.push_back(static_cast<char>(p));
  out.push_back(static_cast<char>(keys.A));
  out.push_back(static_cast<char>(keys.B));
  out.push_back(static_cast<char>(keys.C));
  out.push_back(static_cast<char>(keys.K));
  // Both the CRC and the length describe the plain body, taken before scrambling.
  putLE32(out, EnvelopeCrc(body));
  putLE32(out, static_cast<uint32_t>(body.size()));
  out.append(body);
  // The scramble starts after the 23 header bytes: 4 for the magic, 7 for P, 4 for A, B, C and K,
  // 4 for the CRC and 4 for the length.
  ScrambleBody(reinterpret_cast<uint8_t*>(out.data() + kEnvelopeHeaderSize), body.size(), keys);
  return out;
}

std::string WrapBody(std::string_view body) { return WrapBodyWith(body, RandomEnvelopeKeys()); }
