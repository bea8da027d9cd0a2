// Writes archives that ResourceArchive reads: names with backslash separators,
// zlib where it makes an entry smaller, SHA-256 of every entry, scrambled index
// and names. The output depends only on the entries, the key and the level:
// entries are laid out in name order, nothing else (time, order of adding) goes in.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "res/ResourceArchive.h"

namespace kzu::res {

class ArchiveBuilder {
 public:
  // key: at least four bytes (throws std::invalid_argument otherwise).
  // level: zlib level 1..9; 0 stores every non-empty entry plain.
  explicit ArchiveBuilder(std::string key, int level = 9);

  // Adds an entry; "/" in the name become "\". Throws std::invalid_argument for
  // an empty name or one over 1,023 bytes, a duplicate name or name hash, or a
  // body the format cannot hold. An empty body is stored as a zlib stream (a
  // stored size of 0 would mark a free slot).
  void add(std::string name, const Bytes& data);

  // The whole archive; throws std::length_error when it would exceed 4 GiB.
  std::string build() const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Prepared {
    Bytes stored;
    std::uint32_t full_size = 0;
    std::uint16_t flags = 0;
    std::uint8_t sha256[32] = {};
  };

  std::string key_;
  int level_;
  std::map<std::string, Prepared> entries_;
  std::map<std::uint64_t, std::string> hashes_;
};

}  // namespace kzu::res
