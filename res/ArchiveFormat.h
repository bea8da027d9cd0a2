// The on-disk records of box.res, shared by the reader and the builder.
// Scrambling: byte i of a field is XORed with key[i % 4]; integers are
// little-endian once unscrambled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kzu::res {

// One index record. stored_size 0 never occurs in a valid entry and marks a
// free slot of the in-memory table.
struct ArchiveEntry {
  std::uint64_t name_hash = 0;
  std::uint32_t data_offset = 0;  // of the entry's name, from the archive base
  std::uint32_t stored_size = 0;
  std::uint32_t full_size = 0;  // after inflating
  std::uint16_t name_length = 0;
  std::uint16_t flags = 0;       // kFlagZlib: the data is a zlib stream
  std::uint8_t sha256[32] = {};  // of the full data
};

struct ArchiveFooter {
  std::uint32_t count = 0;
  std::uint32_t archive_length = 0;  // from the archive base to the file's end
  std::uint32_t check = 0;           // keyWord(key) when valid
};

inline constexpr std::uint16_t kFlagZlib = 2;
inline constexpr std::size_t kIndexEntrySize = 56;
inline constexpr std::size_t kFooterSize = 12;
inline constexpr std::uint32_t kMaxStoredSize = 0x6400000;
inline constexpr std::uint32_t kMaxFullSize = 0xC800000;
inline constexpr std::size_t kMaxNameLength = 1023;
// Only the first four bytes of the key are used; shorter keys are refused.
inline constexpr std::size_t kUsedKeyBytes = 4;

using EntryBytes = std::array<std::uint8_t, kIndexEntrySize>;
using FooterBytes = std::array<std::uint8_t, kFooterSize>;

// 64-bit hash of an entry name (backslash separators), over its bytes.
std::uint64_t archiveNameHash(std::string_view name);

// The first four key bytes as a little-endian word: the footer's check value.
std::uint32_t keyWord(std::string_view key);

// XORs bytes in place with the repeating key (also undoes it).
void scrambleBytes(std::uint8_t* data, std::size_t size, std::string_view key);

EntryBytes encodeEntry(const ArchiveEntry& entry, std::string_view key);
ArchiveEntry decodeEntry(const std::uint8_t* bytes, std::string_view key);
FooterBytes encodeFooter(const ArchiveFooter& footer, std::string_view key);
ArchiveFooter decodeFooter(const std::uint8_t* bytes, std::string_view key);

}  // namespace kzu::res
