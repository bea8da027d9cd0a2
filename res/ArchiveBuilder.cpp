/*
 * Collects entries and lays them out in the format ResourceArchive reads. add checks and
 * normalizes each name, rejects a repeated name or name hash, stores the body zlib-packed or
 * plain, and records a SHA-256 of the original bytes. build walks the entries in name order,
 * writing each scrambled name followed by its stored bytes, then the encoded index, then the
 * encoded footer with the entry count and total size. build leaves the builder unchanged, so
 * entries can still be added afterwards.
 */
#include "res/ArchiveBuilder.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace kzu::res {
namespace {

// The reader refuses entries that claim to inflate more than deflate can; keep
// well inside that bound.
constexpr std::uint64_t kMaxRatio = 1000;

std::optional<Bytes> zlibCompress(const Bytes& data, int level) {
  // compressBound is the worst case for this input; the buffer is cut to the real compressed size
  // afterwards.
  uLongf size = compressBound(uLong(data.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, data.data(), uLong(data.size()), level) != Z_OK) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace

ArchiveBuilder::ArchiveBuilder(std::string key, int level) : key_(std::move(key)), level_(level) {
  if (key_.size() < kUsedKeyBytes) throw std::invalid_argument("archive key needs at least 4 bytes");
  if (level_ < 0 || level_ > 9) throw std::invalid_argument("zlib level must be 0 to 9");
}

void ArchiveBuilder::add(std::string name, const Bytes& data) {
  // Separators are unified before the checks, so "a/b" and "a\b" count as duplicates.
  std::replace(name.begin(), name.end(), '/', '\\');
  if (name.empty()) throw std::invalid_argument("empty entry name");
  if (name.size() > kMaxNameLength)
    throw std::invalid_argument("entry name longer than 1023 bytes: " + name.substr(0, 64) + "...");
  if (entries_.count(name)) throw std::invalid_argument("duplicate entry: " + name);
  const std::uint64_t hash = archiveNameHash(name);
  if (auto it = hashes_.find(hash); it != hashes_.end())
    throw std::invalid_argument("entries " + it->second + " and " + name + " share a name hash");

  Prepared p;
  // Clamped before the size check below so the cast to 32 bits cannot wrap.
  p.full_size = std::uint32_t(std::min<std::size_t>(data.size(), UINT32_MAX));
  if (data.size() > kMaxFullSize) throw std::invalid_argument("entry too large: " + name);
  // Empty bodies are always packed (at level 9) so their stored size is never 0; level 0 leaves
  // every other body plain.
  if (data.empty() || level_ > 0) {
    std::optional<Bytes> packed = zlibCompress(data, data.empty() ? 9 : level_);
    if (!packed) throw std::invalid_argument("cannot compress entry: " + name);
    bool worth = data.empty() || packed->size() < data.size();
    // Example: a 10,000,000-byte body packing to 5,000 bytes exceeds the 1000x ratio (5,000,000),
    // so it is stored plain instead.
    bool readable = packed->size() <= kMaxStoredSize && data.size() <= packed->size() * kMaxRatio;
    if (worth && readable) {
      p.stored = std::move(*packed);
      p.flags = kFlagZlib;
    }
  }
  if (p.flags == 0) {
    if (data.size() > kMaxStoredSize) throw std::invalid_argument("entry too large: " + name);
    p.stored = data;
  }
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), p.sha256, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");

  // Registered only after every check and the digest, so an add that throws leaves both maps
  // unchanged.
  hashes_.emplace(hash, name);
  entries_.emplace(std::move(name), std::move(p));
}

std::string ArchiveBuilder::build() const {
  std::uint64_t total = kFooterSize + std::uint64_t(entries_.size()) * kIndexEntrySize;
  for (const auto& [name, p] : entries_) total += name.size() + p.stored.size();
  if (total > UINT32_MAX) throw std::length_error("archive larger than 4 GiB");

  std::string out;
  out.reserve(total);
  std::string index;
  index.reserve(entries_.size() * kIndexEntrySize);
  for (const auto& [name, p] : entries_) {
    ArchiveEntry e;
    e.name_hash = archiveNameHash(name);
    // The offset points at the scrambled name; the stored body follows name_length bytes later.
    e.data_offset = std::uint32_t(out.size());
    e.stored_size = std::uint32_t(p.stored.size());
    e.full_size = p.full_size;
    e.name_length = std::uint16_t(name.size());
    e.flags = p.flags;
    std::copy(std::begin(p.sha256), std::end(p.sha256), e.sha256);

    std::string scrambled = name;
    scrambleBytes(reinterpret_cast<std::uint8_t*>(scrambled.data()), scrambled.size(), key_);
    out += scrambled;
    out.append(reinterpret_cast<const char*>(p.stored.data()), p.stored.size());
    EntryBytes bytes = encodeEntry(e, key_);
    index.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  out += index;
  FooterBytes footer = encodeFooter({std::uint32_t(entries_.size()), std::uint32_t(total), keyWord(key_)}, key_);
  out.append(reinterpret_cast<const char*>(footer.data()), footer.size());
  return out;
}

}  // namespace kzu::res
