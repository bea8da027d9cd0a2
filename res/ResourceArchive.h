// Reader of box.res: the packed HTML, scripts, images and the web view engine
// module. The index and the names are scrambled with a short repeating key; an
// entry's data is stored plain or as a zlib stream and carries its SHA-256.
//
// Layout, positions taken from the end of the file (the archive may close a
// larger file such as an executable):
//   footer (last 12 bytes): count, archive length, check, each u32 scrambled
//   index (56 x count bytes before the footer): ArchiveEntry records
//   data region (from file size - archive length): per entry, name then data
//
// Threads: one file position, so one thread at a time; the object itself does
// not lock. Ownership: owns its file and its table; not copyable, movable.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "res/ArchiveFormat.h"

namespace kzu::res {

using Bytes = std::vector<std::uint8_t>;

// (stored data, stored size, full size) -> a buffer of full size bytes, or
// nothing when the data does not inflate to a checked result.
using InflateFunction = std::function<std::optional<Bytes>(const std::uint8_t*, std::uint32_t, std::uint32_t)>;

// The zlib inflate used for box.res: skips the 2-byte header, raw-inflates up to
// the last four bytes and checks them as the big-endian Adler-32 of the output.
std::optional<Bytes> zlibInflate(const std::uint8_t* data, std::uint32_t stored_size, std::uint32_t full_size);

// What `list_entries` reports for inspection tools.
struct ArchiveEntryInfo {
  std::string name;
  std::uint32_t stored_size = 0;
  std::uint32_t full_size = 0;
  bool compressed = false;
};

class ResourceArchive {
 public:
  // key: the setting archive_key; at least four bytes (open throws otherwise).
  explicit ResourceArchive(std::string key);
  ~ResourceArchive();
  ResourceArchive(ResourceArchive&&) noexcept;
  ResourceArchive& operator=(ResourceArchive&&) noexcept;
  ResourceArchive(const ResourceArchive&) = delete;
  ResourceArchive& operator=(const ResourceArchive&) = delete;

  // Opens the archive and loads its index; throws std::runtime_error whose text
  // is the logged message. An open archive is closed first.
  void open(const std::filesystem::path& path, InflateFunction inflate = zlibInflate);
  // Closes the file and frees the table; harmless when not open.
  void close();
  bool is_open() const { return file_ != nullptr; }

  // The entry's full data, checked against its SHA-256. Throws std::runtime_error
  // "文件未找到: <name>" or "文件完整性检查失败: <name>".
  Bytes read(std::string_view name);
  bool contains(std::string_view name) const;

  // Names of all entries, in table slot order; names over 1,023 bytes are skipped.
  std::vector<std::string> list_names();
  std::vector<ArchiveEntryInfo> list_entries();

  std::uint32_t entry_count() const { return count_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const;
  };
  const ArchiveEntry* find(std::uint64_t hash) const;
  bool read_at(std::uint64_t position, void* buffer, std::size_t size);
  std::optional<std::string> read_name(const ArchiveEntry& entry);
  [[noreturn]] void fail_open(const std::string& message);

  std::string key_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::vector<ArchiveEntry> table_;
  std::uint64_t base_ = 0;            // archive base in the file
  std::uint64_t index_position_ = 0;  // end of the data region
  std::uint32_t count_ = 0;
  std::uint32_t table_size_ = 0;  // a power of two
  InflateFunction inflate_;
  std::filesystem::path path_;
  Bytes stored_;  // compressed bytes of the entry being read
};

}  // namespace kzu::res
