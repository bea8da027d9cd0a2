/*
 * Converts index entries and the footer to their fixed-size scrambled records and back, hashes
 * entry names, and scrambles raw bytes such as names. The helpers put and get write and read an
 * integer little-endian while XORing byte i with key[i % kUsedKeyBytes], so each encoder and its
 * decoder mirror each other under the same key. The functions taking a key may index it up to
 * key[3], so it must hold at least four bytes.
 */
#include "res/ArchiveFormat.h"

#include <cstring>

namespace kzu::res {
namespace {

// Example for a uint32 of 0x11223344: bytes 0x44, 0x33, 0x22 and 0x11 are written, XORed with
// key[0], key[1], key[2] and key[3] in turn; get undoes the same XOR.
template <typename T>
void put(std::uint8_t* p, T value, std::string_view key) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    p[i] = std::uint8_t(value >> (8 * i)) ^ std::uint8_t(key[i % kUsedKeyBytes]);
}

template <typename T>
T get(const std::uint8_t* p, std::string_view key) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    value |= T(std::uint8_t(p[i] ^ std::uint8_t(key[i % kUsedKeyBytes]))) << (8 * i);
  return value;
}

}  // namespace

// Mixes each byte into the state by XOR, a multiply and a right shift. The name is hashed exactly
// as given, so "a/b" and "a\b" give different hashes.
std::uint64_t archiveNameHash(std::string_view name) {
  std::uint64_t h = 0x0749E3E6989DF617ull;
  for (unsigned char c : name) {
    h ^= c;
    h *= 0x5BD1E9955BD1E995ull;
    h ^= h >> 47;
  }
  return h;
}

std::uint32_t keyWord(std::string_view key) {
  return std::uint32_t(std::uint8_t(key[0])) | std::uint32_t(std::uint8_t(key[1])) << 8 |
         std::uint32_t(std::uint8_t(key[2])) << 16 | std::uint32_t(std::uint8_t(key[3])) << 24;
}

void scrambleBytes(std::uint8_t* data, std::size_t size, std::string_view key) {
  for (std::size_t i = 0; i < size; ++i) data[i] ^= std::uint8_t(key[i % kUsedKeyBytes]);
}

// Every field is scrambled from its own first byte, so each starts at key[0].
EntryBytes encodeEntry(const ArchiveEntry& e, std::string_view key) {
  EntryBytes b{};
  put<std::uint64_t>(b.data(), e.name_hash, key);
  put<std::uint32_t>(b.data() + 8, e.data_offset, key);
  put<std::uint32_t>(b.data() + 12, e.stored_size, key);
  put<std::uint32_t>(b.data() + 16, e.full_size, key);
  put<std::uint16_t>(b.data() + 20, e.name_length, key);
  put<std::uint16_t>(b.data() + 22, e.flags, key);
  // The digest is copied unscrambled; its 32 bytes end the record at byte 56, which is
  // kIndexEntrySize.
  std::memcpy(b.data() + 24, e.sha256, 32);
  return b;
}

ArchiveEntry decodeEntry(const std::uint8_t* p, std::string_view key) {
  ArchiveEntry e;
  e.name_hash = get<std::uint64_t>(p, key);
  e.data_offset = get<std::uint32_t>(p + 8, key);
  e.stored_size = get<std::uint32_t>(p + 12, key);
  e.full_size = get<std::uint32_t>(p + 16, key);
  e.name_length = get<std::uint16_t>(p + 20, key);
  e.flags = get<std::uint16_t>(p + 22, key);
  std::memcpy(e.sha256, p + 24, 32);
  return e;
}

FooterBytes encodeFooter(const ArchiveFooter& f, std::string_view key) {
  FooterBytes b{};
  put<std::uint32_t>(b.data(), f.count, key);
  put<std::uint32_t>(b.data() + 4, f.archive_length, key);
  put<std::uint32_t>(b.data() + 8, f.check, key);
  return b;
}

ArchiveFooter decodeFooter(const std::uint8_t* p, std::string_view key) {
  return {get<std::uint32_t>(p, key), get<std::uint32_t>(p + 4, key), get<std::uint32_t>(p + 8, key)};
}

}  // namespace kzu::res
