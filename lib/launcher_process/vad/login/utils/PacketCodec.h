// The login gate's 6-bit text encoding and the message header.
//
// Every packet on the wire is printable text; binary data is turned into
// characters between '<' and '{' six bits at a time. The functions here are
// pure and byte-transparent: bodies are GBK byte strings carried unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Header of every login gate message: 16 bytes, little-endian, no padding.
struct DefaultMessage {
  uint32_t Recog = 0;
  uint32_t Recog2 = 0;
  uint16_t Ident = 0;
  uint16_t Param = 0;
  uint16_t Tag = 0;
  uint16_t Series = 0;
};

inline constexpr int kMessageHeaderSize = 16;
// Characters of an encoded header.
inline constexpr int kEncodedHeaderSize = 22;

// Encodes `length` bytes; returns the characters written. dst must hold at
// least length * 4 / 3 + 1 characters. Nothing is NUL-terminated.
int EncodeBuf(const unsigned char* src, int length, char* dst);
// Decodes characters until the first one outside '<'..'|'; returns the bytes
// written. dst must hold at least length * 3 / 4 + 1 bytes.
int DecodeBuf(const char* src, int length, unsigned char* dst);
// Decodes a whole text (up to its first NUL) into a byte string.
std::string DecodeString(const char* text);
std::string DecodeString(std::string_view text);

// Convenience over EncodeBuf for byte strings.
std::string EncodeBytes(std::string_view bytes);

// Writes the number alphabet characters of the four bytes of `value`, lowest
// byte first, and returns 4. A byte of 60 or more has no character: nothing
// is written and 0 is returned.
int EncodeNumber(uint32_t value, char* dst);

// The 16 header bytes and back.
void PackHeader(const DefaultMessage& msg, unsigned char out[kMessageHeaderSize]);
DefaultMessage UnpackHeader(const unsigned char in[kMessageHeaderSize]);

// Header (22 characters) followed by the encoding of `body` up to its first
// NUL. A null or empty body gives the header alone. nullopt when the header
// does not give exactly 22 characters or a non-empty body gives none.
[[nodiscard]] std::optional<std::string> MakeMessage(uint32_t recog, uint32_t recog2, uint16_t ident, uint16_t param,
                                                     uint16_t tag, uint16_t series, const char* body);

// Decodes the first 22 characters of a received packet. nullopt when the
// packet is shorter or the header does not decode to 16 bytes.
[[nodiscard]] std::optional<DefaultMessage> DecodeHeader(std::string_view packet);
