// The body envelope the gate can ask for (message 10660): a small binary
// record with a checksum and a per-packet scramble key, 6-bit encoded after
// the header. The gate undoes it; the client never receives one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr uint32_t kEnvelopeMagic = 0x99EE99EE;
inline constexpr size_t kEnvelopeHeaderSize = 23;

// The random parts of one envelope.
struct EnvelopeKeys {
  std::array<uint8_t, 7> P{};   // 1..7 shuffled: rotation of each round
  uint8_t A = 0, B = 0, C = 0;  // mixing bytes
  uint8_t K = 0;                // key, never 0
};

// Fresh keys: a shuffled permutation, random mixing bytes and a non-zero key.
EnvelopeKeys RandomEnvelopeKeys();

// Checksum of the plain body: CRC-32 started from 0 instead of all ones.
uint32_t EnvelopeCrc(std::string_view body);

// Scrambles d[0..n) in place with the key and the ten-byte table P, A, B, C.
void ScrambleBody(uint8_t* d, size_t n, const EnvelopeKeys& keys);

// The whole envelope (magic, table, key, CRC, length, scrambled body).
std::string WrapBodyWith(std::string_view body, const EnvelopeKeys& keys);
// Same with fresh keys.
std::string WrapBody(std::string_view body);
