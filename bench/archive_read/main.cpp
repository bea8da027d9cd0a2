// Reading box.res: throughput of reading and verifying every entry of a 64 MiB
// archive (half compressible text, half random bytes), against the floor of
// zlib inflate plus SHA-256 of the same entries done directly in memory; and
// the cost of a name lookup in a 10,000-entry archive against std::unordered_map.
#include <openssl/sha.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "res/ArchiveBuilder.h"
#include "res/ArchiveLog.h"
#include "platform/Platform.h"
#include "res/ResourceArchive.h"

namespace {

namespace fs = std::filesystem;
using kzu::res::Bytes;
using Clock = std::chrono::steady_clock;

// Every entry's plain data is exactly this size: text_entry cuts to it, floor_pass always hashes
// this many bytes and sizes its inflate buffer to it, and each entry counts this much toward the
// total.
constexpr std::size_t kEntrySize = 256 * 1024;
// Indices below this count become text entries and the rest random bytes, so 2 × 128 entries of
// 256 KiB make 64 MiB.
constexpr std::size_t kEntriesPerHalf = 128;  // 2 x 128 x 256 KiB = 64 MiB
// Both passes run this many times and only the fastest time of each is kept.
constexpr int kRounds = 5;

struct Entry {
  std::string name;
  Bytes data;
  Bytes stored;  // zlib stream, or empty when stored plain
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Appends random words from the table, each followed by a space, until the string reaches
// kEntrySize, then cuts it to exactly that size; rng() % 12 matches the twelve words, so a word
// added to the table without changing 12 is never picked.
Bytes text_entry(std::mt19937& rng) {
  static const char* words[] = {
      "服务器", "zone", "<div class=\"server\">", "</div>", "传奇", "login", "127.0.0.1", "7000", "\n", "新区开放",
      "span",   "style"};
  std::string s;
  while (s.size() < kEntrySize) {
    s += words[rng() % 12];
    s += ' ';
  }
  s.resize(kEntrySize);
  return Bytes(s.begin(), s.end());
}

// The fixed seed makes the same entries on every run; text entries are compressed here at level 6
// so floor_pass times only the inflate, while random entries keep stored empty and are hashed as
// they are.
std::vector<Entry> make_entries() {
  std::mt19937 rng(42);
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < 2 * kEntriesPerHalf; ++i) {
    Entry e;
    const bool text = i < kEntriesPerHalf;
    e.name = std::string(text ? "html\\text\\" : "html\\bin\\") + std::to_string(i) + (text ? ".html" : ".png");
    if (text) {
      e.data = text_entry(rng);
      // compressBound gives the largest possible output, compress2 lowers size to the real length,
      // and the second resize trims the buffer to it.
      uLongf size = compressBound(uLong(e.data.size()));
      e.stored.resize(size);
      compress2(e.stored.data(), &size, e.data.data(), uLong(e.data.size()), 6);
      e.stored.resize(size);
    } else {
      e.data.resize(kEntrySize);
      for (auto& c : e.data) c = std::uint8_t(rng());
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// The floor: the same work without the archive (no file, no index, no copies).
std::size_t floor_pass(const std::vector<Entry>& entries) {
  std::size_t bytes = 0;
  // One output buffer serves every entry; it holds a whole text entry only because every entry
  // inflates to exactly kEntrySize.
  Bytes out(kEntrySize);
  unsigned char digest[32];
  for (const Entry& e : entries) {
    const std::uint8_t* data = e.data.data();
    if (!e.stored.empty()) {
      uLongf size = uLongf(out.size());
      if (uncompress(out.data(), &size, e.stored.data(), uLong(e.stored.size())) != Z_OK) std::abort();
      data = out.data();
    }
    SHA256(data, kEntrySize, digest);
    // Adding digest[0] * 0 adds nothing, but it reads the digest, so the SHA-256 result is used by
    // the loop.
    bytes += kEntrySize + digest[0] * 0;
  }
  return bytes;
}

// Sums the sizes returned by read; throughput aborts unless the sum equals the floor's total, so a
// short or empty read stops the benchmark.
std::size_t archive_pass(kzu::res::ResourceArchive& archive, const std::vector<Entry>& entries) {
  std::size_t bytes = 0;
  for (const Entry& e : entries) bytes += archive.read(e.name).size();
  return bytes;
}

void throughput(const fs::path& folder) {
  std::vector<Entry> entries = make_entries();
  kzu::res::ArchiveBuilder builder("qofnej", 6);
  for (const Entry& e : entries) builder.add(e.name, e.data);
  const fs::path path = folder / "bench.res";
  if (!kzu::platform::writeFileAtomic(path, builder.build())) std::abort();

  kzu::res::ResourceArchive archive("qofnej");
  archive.open(path);
  // Both best times start at 1e9 seconds, so the first round always replaces them.
  double best_floor = 1e9, best_archive = 1e9;
  std::size_t total = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    total = floor_pass(entries);
    best_floor = std::min(best_floor, seconds_since(start));
    start = Clock::now();
    if (archive_pass(archive, entries) != total) std::abort();
    best_archive = std::min(best_archive, seconds_since(start));
  }
  // With 256 entries of 256 KiB the total is 67,108,864 bytes, printed as 64 MiB.
  const double mb = double(total) / (1024 * 1024);
  std::printf("archive_read: read+verify %zu entries, %.0f MiB (half text, half random)\n", entries.size(), mb);
  std::printf("  ResourceArchive::read     %8.1f MB/s\n", mb / best_archive);
  std::printf("  floor (inflate+SHA-256)   %8.1f MB/s\n", mb / best_floor);
  // Both passes cover the same bytes, so the time ratio is the speed ratio: a floor of 0.20 s
  // against an archive pass of 0.25 s prints 0.80, below the goal.
  std::printf("  ratio archive/floor       %8.2f (goal >= 0.90)\n", best_floor / best_archive);
}

void lookups(const fs::path& folder) {
  constexpr int kEntries = 10000, kLookups = 100000;
  // Each entry holds a single byte, so the timed work is the name lookup rather than reading data.
  kzu::res::ArchiveBuilder builder("qofnej", 0);
  std::vector<std::string> names;
  std::unordered_map<std::string, std::uint32_t> peer;
  for (int i = 0; i < kEntries; ++i) {
    names.push_back("html\\server_list\\page_" + std::to_string(i) + ".html");
    builder.add(names.back(), Bytes{std::uint8_t(i)});
    peer.emplace(names.back(), std::uint32_t(i));
  }
  const fs::path path = folder / "lookup.res";
  if (!kzu::platform::writeFileAtomic(path, builder.build())) std::abort();
  kzu::res::ResourceArchive archive("qofnej");
  archive.open(path);

  std::mt19937 rng(1);
  std::vector<std::string> queries;
  for (int i = 0; i < kLookups; ++i)
    queries.push_back(i % 10 == 0 ? "html\\missing_" + std::to_string(i) + ".png" : names[rng() % kEntries]);

  double best_archive = 1e9, best_peer = 1e9;
  std::size_t hits_archive = 0, hits_peer = 0;
  for (int round = 0; round < kRounds; ++round) {
    hits_archive = hits_peer = 0;
    auto start = Clock::now();
    for (const auto& q : queries) hits_archive += archive.contains(q);
    best_archive = std::min(best_archive, seconds_since(start));
    start = Clock::now();
    for (const auto& q : queries) hits_peer += peer.find(q) != peer.end();
    best_peer = std::min(best_peer, seconds_since(start));
  }
  // Both lookups must count the same hits, or the archive answered a query differently from the
  // map.
  if (hits_archive != hits_peer) std::abort();
  std::printf("archive_lookup: %d lookups (90%% hits) in %d entries\n", kLookups, kEntries);
  // Best seconds × 1e9 / 100,000 gives nanoseconds per lookup: a best round of 0.005 s prints 50.0
  // ns.
  std::printf("  ResourceArchive lookup    %8.1f ns\n", best_archive * 1e9 / kLookups);
  std::printf("  std::unordered_map::find  %8.1f ns\n", best_peer * 1e9 / kLookups);
  std::printf("  ratio peer/archive        %8.2f (above 1: faster than the peer)\n", best_peer / best_archive);
}

}  // namespace

int main() {
  kzu::res::archive_log::set_level(4);
  // The process id in the folder name keeps two runs at once from sharing files.
  const fs::path folder =
      fs::temp_directory_path() / ("kzu-bench-archive-" + std::to_string(kzu::platform::currentProcessId()));
  fs::create_directories(folder);
  throughput(folder);
  lookups(folder);
  fs::remove_all(folder);
  return 0;
}
