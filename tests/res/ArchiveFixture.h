// Small helpers to make archives on disk and damage them on purpose.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "res/ArchiveBuilder.h"
#include "tests/support/TestSupport.h"

namespace kzu::res::test {

// Every helper below decodes and encodes with this key, whatever key make_archive was given.
inline constexpr const char* kKey = "qofnej";

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Builds the whole archive in memory and returns it as a string, ready to be written to disk or
// patched first.
inline std::string make_archive(const std::vector<std::pair<std::string, Bytes>>& entries, int level = 9,
                                const std::string& key = kKey) {
  ArchiveBuilder builder(key, level);
  for (const auto& [name, data] : entries) builder.add(name, data);
  return builder.build();
}

// The footer is the last kFooterSize bytes, so the archive must be at least that long.
inline std::uint32_t entry_count(const std::string& archive) {
  return decodeFooter(reinterpret_cast<const std::uint8_t*>(archive.data()) + archive.size() - kFooterSize, kKey).count;
}

// Index record i (index order = name order for our builder).
inline std::size_t entry_position(const std::string& archive, std::size_t i) {
  // The index is count records of kIndexEntrySize just before the footer; with 3 entries, record 1
  // starts at size − kFooterSize − 3·kIndexEntrySize + 1·kIndexEntrySize.
  return archive.size() - kFooterSize - kIndexEntrySize * entry_count(archive) + kIndexEntrySize * i;
}

inline ArchiveEntry read_entry(const std::string& archive, std::size_t i) {
  return decodeEntry(reinterpret_cast<const std::uint8_t*>(archive.data()) + entry_position(archive, i), kKey);
}

inline void patch_entry(std::string& archive, std::size_t i, const std::function<void(ArchiveEntry&)>& change) {
  ArchiveEntry e = read_entry(archive, i);
  change(e);
  EntryBytes b = encodeEntry(e, kKey);
  // Replaces b.size() bytes with b.size() bytes, so the archive keeps its length and nothing after
  // the record moves.
  archive.replace(entry_position(archive, i), b.size(), reinterpret_cast<const char*>(b.data()), b.size());
}

// Same decode, edit and re-encode round trip as patch_entry, written back over the last
// kFooterSize bytes.
inline void patch_footer(std::string& archive, const std::function<void(ArchiveFooter&)>& change) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(archive.data()) + archive.size() - kFooterSize;
  ArchiveFooter f = decodeFooter(p, kKey);
  change(f);
  FooterBytes b = encodeFooter(f, kKey);
  archive.replace(archive.size() - kFooterSize, b.size(), reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace kzu::res::test
