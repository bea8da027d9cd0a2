/*
 * Reverses the client's body envelope: a 23-byte header (magic, seven rotation amounts from 1 to
 * 7, three bytes of per-round selector bits, a nonzero key byte, a checksum and the body length,
 * the last two little-endian) followed by the body. UnwrapEnvelope checks the header, undoes the
 * pair step, then runs the six rounds backwards over each byte, chaining on the previous received
 * byte. It accepts the result only when its checksum matches.
 */
#include "tools/kzu-gatesim/EnvelopeUnwrap.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace kzu::gatesim {
namespace {

// Reads four bytes as little-endian; the caller must already have checked that at+4 fits.
uint32_t le32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

uint8_t rotl(uint8_t x, unsigned s) { return static_cast<uint8_t>((x << s) | (x >> (8 - s))); }
uint8_t rotr(uint8_t x, unsigned s) { return static_cast<uint8_t>((x >> s) | (x << (8 - s))); }

// Mirrors the bit order, e.g. 0x01 becomes 0x80 and 0x03 becomes 0xC0; applying it twice gives the
// input back.
uint8_t reversed(uint8_t x) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if (x & (1 << i)) r = static_cast<uint8_t>(r | (0x80 >> i));
  }
  return r;
}

}  // namespace

bool LooksEnveloped(std::string_view bytes) { return bytes.size() >= 23 && le32(bytes, 0) == 0x99EE99EE; }

Unwrapped UnwrapEnvelope(std::string_view in) {
  Unwrapped out;
  if (in.size() < 23) return {UnwrapError::TooShort, {}};
  if (le32(in, 0) != 0x99EE99EE) return {UnwrapError::BadMagic, {}};
  uint8_t P[7];
  for (int i = 0; i < 7; ++i) P[i] = static_cast<uint8_t>(in[4 + i]);
  uint8_t A = static_cast<uint8_t>(in[11]), B = static_cast<uint8_t>(in[12]), C = static_cast<uint8_t>(in[13]);
  uint8_t K = static_cast<uint8_t>(in[14]);
  for (uint8_t p : P) {
    if (p < 1 || p > 7) return {UnwrapError::BadKey, {}};
  }
  if (K == 0) return {UnwrapError::BadKey, {}};
  uint32_t crc = le32(in, 15);
  uint32_t n = le32(in, 19);
  // The length must cover exactly the bytes after the header, so trailing bytes are refused as
  // well as missing ones.
  if (n != in.size() - 23) return {UnwrapError::BadLength, {}};
  std::string d(in.substr(23));

  // The pair step: (u, w) became (~w, u^w) or (u^w, ~w) by bit j of the key.
  size_t h = n / 2;
  // Only the first eight pairs are touched, one per key bit; with n = 5, h = 2, the pairs are
  // (0,2) and (1,3) and byte 4 stays as it is.
  for (size_t j = 0; j < std::min<size_t>(h, 8); ++j) {
    uint8_t a = static_cast<uint8_t>(d[j]), b = static_cast<uint8_t>(d[j + h]);
    uint8_t w = static_cast<uint8_t>(~((K >> j) & 1 ? a : b));
    uint8_t u = static_cast<uint8_t>(((K >> j) & 1 ? b : a) ^ w);
    d[j] = static_cast<char>(u);
    d[j + h] = static_cast<char>(w);
  }
  // Each of the six rounds takes one bit of dir (rotate left or right), one bit of inv (bit
  // reversal or complement) and two bits of sel (the operation); round 5, for instance, uses sel
  // bits 10 and 11, which are (C >> 6) & 3.
  unsigned dir = A & 0x3F, inv = ((B & 0x0F) << 2) | (A >> 6), sel = (unsigned(C) << 4) | (B >> 4);
  uint8_t prev = K;
  // prev starts at K and then follows the bytes as received, so undoing a byte needs its
  // predecessor's ciphertext, not its plaintext.
  for (size_t i = 0; i < n; ++i) {
    uint8_t cipher = static_cast<uint8_t>(d[i]);
    uint8_t x = cipher;
    for (int r = 5; r >= 0; --r) {
      uint8_t y;
      switch ((sel >> (2 * r)) & 3) {
        case 0: y = x ^ 0x3C; break;
        case 1: y = x ^ prev; break;
        case 2: y = static_cast<uint8_t>(x - prev); break;
        default: y = static_cast<uint8_t>(x + prev); break;
      }
      y = (inv >> r) & 1 ? reversed(y) : static_cast<uint8_t>(~y);
      x = (dir >> r) & 1 ? rotl(y, P[r]) : rotr(y, P[r]);
    }
    d[i] = static_cast<char>(x);
    prev = cipher;
  }
  // This is zlib's crc32 seeded with 0xFFFFFFFF over the recovered body, so the wrapping side must
  // seed the same way.
  uint32_t check = static_cast<uint32_t>(crc32(0xFFFFFFFFUL, reinterpret_cast<const Bytef*>(d.data()), n));
  if (check != crc) return {UnwrapError::BadChecksum, {}};
  out.body = std::move(d);
  return out;
}

const char* UnwrapErrorText(UnwrapError e) {
  switch (e) {
    case UnwrapError::None: return "ok";
    case UnwrapError::TooShort: return "envelope too short";
    case UnwrapError::BadMagic: return "bad magic";
    case UnwrapError::BadKey: return "bad key table";
    case UnwrapError::BadLength: return "length does not match";
    case UnwrapError::BadChecksum: return "checksum mismatch";
  }
  return "?";
}

}  // namespace kzu::gatesim
