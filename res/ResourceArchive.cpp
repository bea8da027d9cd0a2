/*
 * Reads box.res. open checks the footer against the key, bounds the index inside the file, and
 * loads every record into an open-addressing table keyed by name hash. read looks an entry up,
 * reads its stored bytes, inflates them when flagged, and accepts the result only if its SHA-256
 * matches. The file handle, table, region bounds and a reused compressed buffer are set by open
 * and cleared by close or a failed open; before a successful open, find sees an empty table, so
 * read throws "not found".
 */
#include "res/ResourceArchive.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "res/ArchiveLog.h"

namespace kzu::res {
namespace {

// Deflate cannot expand input by more than about 1032 times; a full size beyond
// that is a damaged entry, and allocating it would trust the file too far.
constexpr std::uint64_t kMaxInflateRatio = 1032;

// False when hashing fails or yields other than 32 bytes, so a digest error reads as a mismatch.
bool sha256_matches(const Bytes& data, const std::uint8_t* expected) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) return false;
  return length == 32 && std::memcmp(digest, expected, 32) == 0;
}

}  // namespace

std::optional<Bytes> zlibInflate(const std::uint8_t* data, std::uint32_t stored_size, std::uint32_t full_size) {
  // Six bytes are the least that can hold the 2-byte header and the 4-byte trailer.
  if (data == nullptr || stored_size < 6 || full_size == 0) return std::nullopt;
  Bytes out(full_size);
  z_stream stream{};
  // Negative window bits select raw deflate, because the header is skipped by hand and the trailer
  // is checked below.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = const_cast<Bytef*>(data + 2);
  // Example: a stored_size of 100 feeds bytes 2 to 95 (94 bytes) and leaves bytes 96 to 99 as the
  // trailer.
  stream.avail_in = stored_size - 6;
  stream.next_out = out.data();
  stream.avail_out = full_size;
  int rc = inflate(&stream, Z_FINISH);
  std::size_t produced = full_size - stream.avail_out;
  inflateEnd(&stream);
  // Z_OK and Z_BUF_ERROR still pass, because inflate stops early when the output fills or the
  // input runs out; the checks below decide.
  if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) return std::nullopt;
  if (produced == 0) return std::nullopt;
  const std::uint8_t* tail = data + stored_size - 4;
  std::uint32_t expected = std::uint32_t(tail[0]) << 24 | std::uint32_t(tail[1]) << 16 | std::uint32_t(tail[2]) << 8 |
                           std::uint32_t(tail[3]);
  // The checksum covers only the bytes produced. When fewer than full_size bytes were produced,
  // out still holds full_size bytes with a zero tail, and the caller's SHA-256 check covers that.
  if (adler32(adler32(0, nullptr, 0), out.data(), uInt(produced)) != expected) return std::nullopt;
  return out;
}

void ResourceArchive::FileCloser::operator()(std::FILE* f) const {
  if (f) std::fclose(f);
}

ResourceArchive::ResourceArchive(std::string key) : key_(std::move(key)) {}
ResourceArchive::~ResourceArchive() { close(); }
ResourceArchive::ResourceArchive(ResourceArchive&&) noexcept = default;
ResourceArchive& ResourceArchive::operator=(ResourceArchive&&) noexcept = default;

// Leaves the object closed and empty before throwing, so a failed open never keeps a half-loaded
// table.
void ResourceArchive::fail_open(const std::string& message) {
  file_.reset();
  table_.clear();
  table_.shrink_to_fit();
  count_ = table_size_ = 0;
  archive_log::error(message);
  throw std::runtime_error(message);
}

bool ResourceArchive::read_at(std::uint64_t position, void* buffer, std::size_t size) {
  if (!file_) return false;
  // Every read seeks first, because all reads share one file position.
  if (fseeko(file_.get(), off_t(position), SEEK_SET) != 0) return false;
  return std::fread(buffer, 1, size, file_.get()) == size;
}

void ResourceArchive::open(const std::filesystem::path& path, InflateFunction inflate) {
  if (file_) close();
  if (path.empty()) fail_open("存档路径为空");
  const std::string failed = "打开存档失败: " + path.string();
  if (key_.size() < kUsedKeyBytes) fail_open(failed + " (存档密钥不足 4 字节)");
  archive_log::info("正在打开存档: " + path.string());

  file_.reset(std::fopen(path.c_str(), "rb"));
  if (!file_) fail_open(failed);
  if (fseeko(file_.get(), 0, SEEK_END) != 0) fail_open(failed);
  const off_t end = ftello(file_.get());
  if (end <= off_t(kFooterSize)) fail_open(failed);
  const std::uint64_t file_size = std::uint64_t(end);

  std::uint8_t footer[kFooterSize];
  if (!read_at(file_size - kFooterSize, footer, kFooterSize)) fail_open(failed);
  const ArchiveFooter f = decodeFooter(footer, key_);
  const std::uint32_t count = f.count;
  const std::uint32_t length = f.archive_length;
  // A wrong key decodes to a different check word, so open fails here before any index value is
  // used.
  if (f.check != keyWord(key_)) fail_open(failed);
  // 64-bit arithmetic: a huge count must not wrap into a small index size.
  const std::uint64_t index_bytes = std::uint64_t(count) * kIndexEntrySize;
  if (index_bytes > file_size - kFooterSize) fail_open(failed);
  // The archive must hold its own index and footer and lie inside the file.
  if (length > file_size || length < index_bytes + kFooterSize) fail_open(failed);

  // Example: a 1000-byte file with count 2 and length 600 gives base_ 400 and index_position_ 876
  // (1000 - 112 - 12), so the data region is bytes 400 to 875.
  base_ = file_size - length;
  index_position_ = file_size - index_bytes - kFooterSize;

  // The table is the smallest power of two of at least 1.5 times count, so masking the hash picks
  // a slot. Example: count 5 gives 7, then 8 slots.
  std::uint64_t wanted = std::uint64_t(count) * 3 / 2;
  std::uint64_t size = 1;
  while (size < wanted) size <<= 1;
  archive_log::info("存档大小: " + std::to_string(file_size) + " 字节");

  if (count == 0) {
    archive_log::error("读取存档索引失败");
    file_.reset();
    throw std::runtime_error("读取存档索引失败");
  }
  try {
    table_.assign(size, ArchiveEntry{});
  } catch (const std::bad_alloc&) {
    fail_open("为哈希表分配内存失败");
  }
  table_size_ = std::uint32_t(size);
  count_ = count;

  Bytes index(index_bytes);
  if (!read_at(index_position_, index.data(), index.size())) fail_open("读取存档索引失败");
  for (std::uint32_t i = 0; i < count; ++i) {
    ArchiveEntry entry = decodeEntry(index.data() + std::size_t(i) * kIndexEntrySize, key_);
    // Linear probing starts from the hash's low bits. A record whose stored_size is 0 is stored
    // but still looks like a free slot, so find stops at it and a later record may overwrite it.
    std::uint32_t slot = std::uint32_t(entry.name_hash) & (table_size_ - 1);
    // Bounded: with a table of one slot the loop would otherwise never end.
    for (std::uint32_t probes = 0; table_[slot].stored_size != 0 && probes < table_size_; ++probes)
      slot = (slot + 1) & (table_size_ - 1);
    table_[slot] = entry;
  }
  // These are set only after the whole index has loaded.
  inflate_ = std::move(inflate);
  path_ = path;
  archive_log::info("已读取索引，包含 " + std::to_string(count) + " 个文件");
}

void ResourceArchive::close() {
  // Returns at once when neither a file nor a table is held, so repeated calls log nothing.
  if (!file_ && table_.empty()) return;
  archive_log::debug("正在关闭存档: " + path_.string());
  file_.reset();
  table_.clear();
  table_.shrink_to_fit();
  // Swapping with an empty vector releases the buffer's memory, which clear alone would keep.
  Bytes().swap(stored_);
  count_ = table_size_ = 0;
  archive_log::debug("存档已关闭");
}

const ArchiveEntry* ResourceArchive::find(std::uint64_t hash) const {
  if (table_size_ == 0) return nullptr;
  std::uint32_t slot = std::uint32_t(hash) & (table_size_ - 1);
  // At most one round of the table: a full table must not loop forever.
  for (std::uint32_t probes = 0; probes < table_size_; ++probes) {
    const ArchiveEntry& e = table_[slot];
    // A free slot ends the probe chain, so the name is absent. Entries match by hash alone, so two
    // names with the same 64-bit hash cannot be told apart.
    if (e.stored_size == 0) return nullptr;
    if (e.name_hash == hash) return &e;
    slot = (slot + 1) & (table_size_ - 1);
  }
  return nullptr;
}

bool ResourceArchive::contains(std::string_view name) const { return find(archiveNameHash(name)) != nullptr; }

Bytes ResourceArchive::read(std::string_view name) {
  const ArchiveEntry* entry = find(archiveNameHash(name));
  if (!entry) throw std::runtime_error("文件未找到: " + std::string(name));
  const std::string damaged = "文件完整性检查失败: " + std::string(name);

  // Each failed step below leaves result empty instead of throwing, and the SHA-256 check at the
  // end reports it as damage.
  Bytes result;
  // An entry must lie inside the data region; past it the bytes belong to the
  // index, the footer or nothing at all.
  const std::uint64_t start = base_ + entry->data_offset + entry->name_length;
  const bool inside = start + entry->stored_size <= index_position_;
  if (entry->stored_size <= kMaxStoredSize && inside) {
    if (entry->flags & kFlagZlib) {
      // Example: a stored_size of 100 allows a full_size of up to 103,200 bytes.
      bool sane = entry->full_size >= 1 && entry->full_size <= kMaxFullSize &&
                  entry->full_size <= std::uint64_t(entry->stored_size) * kMaxInflateRatio;
      // The compressed bytes go to a buffer kept between reads: fresh memory
      // for every entry costs page faults that show in the read rate.
      if (sane) stored_.resize(entry->stored_size);
      if (sane && read_at(start, stored_.data(), entry->stored_size) && inflate_) {
        if (auto inflated = inflate_(stored_.data(), entry->stored_size, entry->full_size);
            inflated && inflated->size() >= entry->full_size) {
          result = std::move(*inflated);
          result.resize(entry->full_size);
        }
      }
    } else {
      result.resize(entry->stored_size);
      if (!read_at(start, result.data(), result.size())) result.clear();
    }
  }
  if (!sha256_matches(result, entry->sha256)) {
    archive_log::error(damaged);
    throw std::runtime_error(damaged);
  }
  return result;
}

std::optional<std::string> ResourceArchive::read_name(const ArchiveEntry& entry) {
  // Names longer than the buffer are skipped, not truncated.
  if (entry.name_length > kMaxNameLength) return std::nullopt;
  char buffer[kMaxNameLength + 1] = {};
  const std::uint64_t position = base_ + entry.data_offset;
  if (position + entry.name_length > index_position_) return std::nullopt;
  if (!read_at(position, buffer, entry.name_length)) return std::nullopt;
  // Names are scrambled from their own first byte, so they start at key[0].
  scrambleBytes(reinterpret_cast<std::uint8_t*>(buffer), entry.name_length, key_);
  // Stops at the first zero byte inside the name, if there is one.
  return std::string(buffer, strnlen(buffer, entry.name_length));
}

std::vector<std::string> ResourceArchive::list_names() {
  std::vector<std::string> names;
  for (const ArchiveEntry& e : table_) {
    // Free slots are skipped. An entry whose name lies out of bounds or cannot be read is left out
    // without an error.
    if (e.stored_size == 0) continue;
    if (auto name = read_name(e)) names.push_back(std::move(*name));
  }
  return names;
}

std::vector<ArchiveEntryInfo> ResourceArchive::list_entries() {
  std::vector<ArchiveEntryInfo> entries;
  for (const ArchiveEntry& e : table_) {
    if (e.stored_size == 0) continue;
    if (auto name = read_name(e))
      entries.push_back({std::move(*name), e.stored_size, e.full_size, (e.flags & kFlagZlib) != 0});
  }
  return entries;
}

}  // namespace kzu::res
