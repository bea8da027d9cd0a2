/*
 * Runs the Downloader end to end against two real loopback servers: kzu-dlserver, whose paths the
 * cases name by behaviour, and nginx, optionally rate-limited. Most tests start a download, then
 * check the result code and compare the target's SHA-256 with the source. They also check that
 * success leaves no index or part files. Resume tests write index and part files by hand, or stop
 * a running download. They then count the bytes the next run fetches, from the dlserver's /stats
 * counters or from nginx's access log. The dlserver suite shares one sandbox and server across its
 * tests, while each nginx test gets its own sandbox and nginx.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/download/DownloadPeers.h"
#include "download/ClientCheck.h"
#include "download/Downloader.h"
#include "download/EntryHandler.h"
#include "download/HttpLog.h"
#include "download/IndexFile.h"
#include "support/Log.h"
#include "tests/support/TestSupport.h"

namespace dl {
namespace {

namespace fs = std::filesystem;
using kzu::test::DlServer;
using kzu::test::Nginx;
using kzu::test::Sandbox;
using kzu::test::sha256OfFile;

// 20971523 bytes split three ways gives slices of 6990508, 6990508 and 6990507 bytes, as the
// hand-written index below lists.
constexpr int64_t kBig = 20 * 1024 * 1024 + 3;  // three slices, an odd size

struct Outcome {
  Result result;
  int progressCalls = 0;
};

// Three threads by default, matching the three slices of kBig. Only the progress calls are
// counted, not their values.
Outcome fetch(const std::string& url, const fs::path& target, int threads = 3) {
  Downloader d;
  Options o;
  o.threadCount = threads;
  d.setOptions(o);
  std::atomic<int> progress{0};
  auto f = d.start(url, target.string(), nullptr, [&](int64_t, int64_t) { ++progress; });
  EXPECT_EQ(f.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  return {f.get(), progress.load()};
}

std::vector<SliceInfo> indexSlices(const fs::path& target) {
  IndexData data;
  EXPECT_TRUE(readIndex(indexPath(target.string()), data)) << target;
  return data.slices;
}

// The server and sandbox are made once for the suite, so each test writes to its own target name
// to keep earlier indexes from being resumed.
class EngineAgainstDlServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    box_ = new Sandbox("kzu-engine");
    fs::create_directories(box_->path() / "www");
    kzu::test::writePatternFile(box_->path() / "www" / "big.bin", kBig, 7);
    kzu::test::writeText(box_->path() / "www" / "empty.bin", "");
    bigSha_ = sha256OfFile(box_->path() / "www" / "big.bin");
    server_ = new DlServer(box_->path() / "www");
  }
  static void TearDownTestSuite() {
    // The server is stopped before its sandbox directory is removed.
    delete server_;
    delete box_;
  }
  fs::path target(const std::string& name) { return box_->path() / "out" / name; }
  // create_directories does nothing when out/ already exists.
  void SetUp() override { fs::create_directories(box_->path() / "out"); }

  static inline Sandbox* box_ = nullptr;
  static inline DlServer* server_ = nullptr;
  static inline std::string bigSha_;
};

TEST_F(EngineAgainstDlServer, ResultsForEachKindOfServer) {
  struct Case {
    const char* name;
    const char* path;
    Result result;
    bool fileWritten;
  };
  // Redirect 3 succeeding and redirect 4 failing puts the limit at three hops. A failed case
  // leaves no target file.
  const std::vector<Case> cases{
      {"plain", "/files/big.bin", Result::Success, true},
      {"redirected", "/redirect/2/big.bin", Result::Success, true},
      {"as many redirects as allowed", "/redirect/3/big.bin", Result::Success, true},
      {"one redirect too many", "/redirect/4/big.bin", Result::NetworkInitFailed, false},
      {"no range support: one slice", "/noranges/big.bin", Result::Success, true},
      {"one dropped connection: retried", "/droponce/big.bin?after=1000000", Result::Success, true},
      {"always dropped: failed twice", "/drop/big.bin?after=1000000", Result::SliceFailed, false},
      {"unknown size: one stream", "/nolength/big.bin", Result::Success, true},
      {"200 for a range: one slice", "/range200/big.bin", Result::Success, true},
      // Size and ranges then come from the GET itself.
      {"HEAD refused as signed links do", "/nohead/403/big.bin", Result::Success, true},
      {"HEAD not allowed", "/nohead/405/big.bin", Result::Success, true},
      {"HEAD not implemented", "/nohead/501/big.bin", Result::Success, true},
      {"missing file", "/files/none.bin", Result::NetworkInitFailed, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A distinct target per case, so no case resumes another's index.
    const fs::path t = target("case" + std::to_string(n++));
    const Outcome out = fetch(server_->url(c.path), t);
    EXPECT_EQ(out.result, c.result) << resultName(out.result);
    EXPECT_EQ(fs::exists(t), c.fileWritten);
    if (c.fileWritten) {
      EXPECT_EQ(sha256OfFile(t), bigSha_);
      // Success removes the index and, at least, part 0.
      EXPECT_FALSE(fs::exists(indexPath(t.string())));
      EXPECT_FALSE(fs::exists(partPath(t.string(), 0)));
    }
  }
}

// Finds the first "key=" and reads the number after it, giving -1 when the key is absent.
int64_t statsValue(const std::string& stats, const std::string& key) {
  const auto at = stats.find(key + "=");
  return at == std::string::npos ? -1 : std::atoll(stats.c_str() + at + key.size() + 1);
}

TEST_F(EngineAgainstDlServer, RangesIgnoredAfterARestartBecomeOneSlice) {
  // The index of an earlier run against a server that did honour ranges: slice 0
  // complete, slice 1 half done. Now every GET gets the whole file with a 200.
  const fs::path t = target("range200-resume");
  const std::string url = server_->url("/range200/big.bin");
  const std::string whole = kzu::test::readText(box_->path() / "www" / "big.bin");
  // Three slices of kBig with ranges allowed, as the index of the earlier run would hold.
  const auto plan = EntryHandler::planSlices(kBig, 3, true);
  ASSERT_EQ(plan.size(), 3u);
  std::vector<SliceInfo> slices = plan;
  // capacity is the number of bytes already stored in a slice's part. The parts below are cut from
  // the real file at each slice's offset, so the stored bytes are correct.
  slices[0].capacity = slices[0].length();
  slices[1].capacity = slices[1].length() / 2;
  for (const auto& s : slices)
    kzu::test::writeText(partPath(t.string(), s.index),
                         whole.substr(static_cast<size_t>(s.begin), static_cast<size_t>(s.capacity)));
  ASSERT_TRUE(writeIndex(indexPath(t.string()), url, kBig, slices));
  // The server now answers each range with a 200 and the whole file, yet the result is the exact
  // file with no parts left.
  EXPECT_EQ(fetch(url, t).result, Result::Success);
  EXPECT_EQ(sha256OfFile(t), bigSha_);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(fs::exists(partPath(t.string(), i)));
}

TEST_F(EngineAgainstDlServer, IndexLeftByAnEarlierVersionResumes) {
  // The bytes an earlier version left on disk (three slices of big.bin: the
  // first complete, the second 100000 bytes in), written as text rather than
  // through writeIndex, so a change to the format cannot pass unseen.
  const fs::path t = target("golden");
  const std::string url = server_->url("/files/big.bin");
  const std::string whole = kzu::test::readText(box_->path() / "www" / "big.bin");
  // Slices are [begin, last byte, stored bytes]. The url is this server's, so the index matches
  // the download below.
  kzu::test::writeText(indexPath(t.string()), "KZU:SLICED-FILE-DOWNLOAD(2.0){\"url\":\"" + url +
                                                  "\",\"file_size\":20971523,\"slices\":[[0,6990507,6990508],"
                                                  "[6990508,13981015,100000],[13981016,20971522,0]]}");
  kzu::test::writeText(partPath(t.string(), 0), whole.substr(0, 6990508));
  kzu::test::writeText(partPath(t.string(), 1), whole.substr(6990508, 100000));
  const int64_t before = statsValue(server_->stats(), "bytes");
  ASSERT_EQ(fetch(url, t).result, Result::Success);
  EXPECT_EQ(sha256OfFile(t), bigSha_);
  // Only the unstored bytes are sent: 20971523 - 6990508 - 100000 = 13881015.
  EXPECT_EQ(statsValue(server_->stats(), "bytes") - before, kBig - 6990508 - 100000);
}

TEST_F(EngineAgainstDlServer, IndexThatCannotBeWrittenIsReportedOnceAndTheDownloadGoesOn) {
  // A folder in the index's place refuses every write, whoever runs the test.
  const fs::path t = target("unwritable-index");
  fs::create_directories(indexPath(t.string()));
  // The file inside keeps the folder non-empty, so it cannot simply be removed as an empty folder.
  kzu::test::writeText(fs::path(indexPath(t.string())) / "keep", "x");
  std::mutex mutex;
  std::vector<std::string> fatal;
  Result result;
  {
    // The sink may be called from other threads, so the vector is guarded. Only error records with
    // the download tag are kept.
    kzu::log::ScopedSink sink([&](const kzu::log::Record& record) {
      std::lock_guard lock(mutex);
      if (record.level == kzu::log::Level::Error && record.tag == kLogTag) fatal.emplace_back(record.text);
    });
    result = fetch(server_->url("/files/big.bin"), t).result;
  }
  EXPECT_EQ(result, Result::Success);
  EXPECT_EQ(sha256OfFile(t), bigSha_);
  // The index is written many times, yet exactly one error is logged.
  ASSERT_EQ(fatal.size(), 1u);
  // The message must hold this fixed text and the index path.
  EXPECT_NE(fatal[0].find("索引文件写入失败"), std::string::npos) << fatal[0];
  EXPECT_NE(fatal[0].find(indexPath(t.string())), std::string::npos) << fatal[0];
}

TEST_F(EngineAgainstDlServer, UnknownSizeIsFetchedOnceAndDelivered) {
  const fs::path t = target("nolength");
  const int64_t before = statsValue(server_->stats(), "bytes");
  ASSERT_EQ(fetch(server_->url("/nolength/big.bin"), t).result, Result::Success);
  EXPECT_EQ(sha256OfFile(t), bigSha_);
  // The stream is fetched exactly once, with no byte fetched twice, and no index is kept for a
  // file of unknown size.
  EXPECT_EQ(statsValue(server_->stats(), "bytes") - before, kBig);
  EXPECT_FALSE(fs::exists(indexPath(t.string())));
}

TEST_F(EngineAgainstDlServer, FailedFileFactsKeepTheOldIndex) {
  const fs::path t = target("kept");
  // One slice of bytes 0..9 with 4 stored, for a file that the server does not have.
  ASSERT_TRUE(writeIndex(indexPath(t.string()), server_->url("/files/none.bin"), 10, {{0, 9, 4, 0}}));
  const std::string before = kzu::test::readText(indexPath(t.string()));
  EXPECT_EQ(fetch(server_->url("/files/none.bin"), t).result, Result::NetworkInitFailed);
  // The 404 leaves the index byte for byte as it was.
  EXPECT_EQ(kzu::test::readText(indexPath(t.string())), before);
}

TEST_F(EngineAgainstDlServer, EmptyFileIsASuccess) {
  const fs::path t = target("empty");
  EXPECT_EQ(fetch(server_->url("/files/empty.bin"), t).result, Result::Success);
  ASSERT_TRUE(fs::exists(t));
  EXPECT_EQ(fs::file_size(t), 0u);
}

TEST_F(EngineAgainstDlServer, ResumeAgainstAServerWithoutRangesStartsTheSliceOver) {
  // A part from an earlier run holds junk; the server answers 200 to "bytes=1000-".
  const fs::path t = target("noranges-resume");
  const std::string url = server_->url("/noranges/big.bin");
  // The index claims 1000 stored bytes, and the part holds 1000 '#' bytes instead of the file's
  // data. The hash check below fails if the engine keeps them after the server's 200.
  ASSERT_TRUE(writeIndex(indexPath(t.string()), url, kBig, {{0, kBig - 1, 1000, 0}}));
  kzu::test::writeText(partPath(t.string(), 0), std::string(1000, '#'));
  EXPECT_EQ(fetch(url, t).result, Result::Success);
  EXPECT_EQ(sha256OfFile(t), bigSha_);
}

TEST_F(EngineAgainstDlServer, RemoveDownloadFilesDeletesPartsAndIndex) {
  const fs::path t = target("remove");
  // Three slices. Part 0 holds one byte, part 2 is empty, and part 1 is never written, so the
  // expected 2 matches the two part files that exist.
  ASSERT_TRUE(writeIndex(indexPath(t.string()), "u", 30, {{0, 9, 1, 0}, {10, 19, 0, 1}, {20, 29, 0, 2}}));
  kzu::test::writeText(partPath(t.string(), 0), "x");
  kzu::test::writeText(partPath(t.string(), 2), "");
  kzu::test::writeText(t.string() + ".joining", "half a file");  // a join cut short
  EXPECT_EQ(Downloader::removeDownloadFiles(indexPath(t.string())), 2);
  EXPECT_FALSE(fs::exists(indexPath(t.string())));
  EXPECT_FALSE(fs::exists(partPath(t.string(), 0)));
  EXPECT_FALSE(fs::exists(t.string() + ".joining"));
}

TEST_F(EngineAgainstDlServer, ClearDownloadKeepsThePartsOnlyForADownloadThatContinues) {
  // Both runs remove the target, the .kzudl file and the verified record. The return value, 0 or
  // 1, matches the one part file only when it is removed.
  for (const bool keepParts : {false, true}) {
    const fs::path t = target(keepParts ? "clear-keep" : "clear-all");
    const std::string ts = t.string();
    ASSERT_TRUE(writeIndex(indexPath(ts), "u", 20, {{0, 9, 1, 0}, {10, 19, 0, 1}}));
    kzu::test::writeText(partPath(ts, 0), "x");
    for (const std::string& leftover : {ts, ts + ".kzudl", verifiedRecordPath(ts), ts + ".joining"})
      kzu::test::writeText(leftover, "old");
    EXPECT_EQ(Downloader::clearDownload(ts, keepParts), keepParts ? 0 : 1) << ts;
    EXPECT_FALSE(fs::exists(t));
    EXPECT_FALSE(fs::exists(ts + ".kzudl"));
    EXPECT_FALSE(fs::exists(verifiedRecordPath(ts)));
    EXPECT_EQ(fs::exists(indexPath(ts)), keepParts) << ts;
    EXPECT_EQ(fs::exists(partPath(ts, 0)), keepParts) << ts;
    EXPECT_EQ(fs::exists(ts + ".joining"), keepParts) << ts;
  }
}

TEST_F(EngineAgainstDlServer, ExpiredIndexIsDroppedWithItsParts) {
  // An old index claims 1000 bytes of junk; once expired it must not be resumed.
  const fs::path t = target("expired");
  const std::string url = server_->url("/files/big.bin");
  ASSERT_TRUE(writeIndex(indexPath(t.string()), url, kBig, {{0, kBig - 1, 1000, 0}}));
  kzu::test::writeText(partPath(t.string(), 0), std::string(1000, '#'));
  // An index last written an hour ago, against a 60-second expiry below. Resuming it would keep
  // the junk part and fail the hash check.
  fs::last_write_time(indexPath(t.string()), fs::file_time_type::clock::now() - std::chrono::hours(1));
  Downloader d;
  Options o;
  o.indexExpirySeconds = 60;
  d.setOptions(o);
  EXPECT_EQ(d.start(url, t.string(), nullptr).get(), Result::Success);
  EXPECT_EQ(sha256OfFile(t), bigSha_);
}

TEST_F(EngineAgainstDlServer, WithoutHeadTheSlicesStillSplitTheFile) {
  // The one-byte GET that stands in for the HEAD learns that ranges work: one
  // GET per slice after it, and no byte fetched twice.
  const fs::path t = target("nohead-slices");
  const std::string before = server_->stats();
  ASSERT_EQ(fetch(server_->url("/nohead/403/big.bin"), t).result, Result::Success);
  EXPECT_EQ(sha256OfFile(t), bigSha_);
  const std::string after = server_->stats();
  // One probe GET, then one GET for each of the three slices. The bytes are the probe's single
  // byte plus each file byte once.
  EXPECT_EQ(statsValue(after, "requests") - statsValue(before, "requests"), 1 + 3);
  EXPECT_EQ(statsValue(after, "bytes") - statsValue(before, "bytes"), kBig + 1);
}

TEST_F(EngineAgainstDlServer, AStopEndsAHeadThatWaitsOnASilentServer) {
  // The server holds the request for a minute; the stop must not wait for it.
  Downloader d;
  std::atomic<int> result{-1};
  // /slow?ms=60000 holds the request for a minute, far beyond the 3 s bound.
  auto f = d.start(server_->url("/slow?ms=60000"), target("silent").string(),
                   [&](Result r) { result = static_cast<int>(r); });
  // Time for the request to reach the server; a stop that comes sooner must
  // end the download just as fast, so this pause cannot fail the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto stoppedAt = std::chrono::steady_clock::now();
  // The stop is timed from here.
  d.stop();
  // A wide bound on a loaded machine; the benchmark prints the figure.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, std::chrono::seconds(3));
  EXPECT_EQ(f.get(), Result::Canceled);
}

TEST_F(EngineAgainstDlServer, LettingGoReturnsAtOnceAndTheNextRunOfTheTargetWaitsForIt) {
  const fs::path t = target("let-go");
  const std::string url = server_->url("/slow?ms=60000");
  std::atomic<int> first{-1};
  {
    Downloader d;
    d.start(url, t.string(), [&](Result r) { first = static_cast<int>(r); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto at = std::chrono::steady_clock::now();
    // stopAndLetGo must return in under a second, even though the request is held for a minute.
    d.stopAndLetGo();
    EXPECT_LT(std::chrono::steady_clock::now() - at, std::chrono::seconds(1));
  }  // destroying it waits for nothing either
  // Waits up to 10 s for the let-go download to end. After that the first callback has reported
  // Canceled, and the same target can be fetched again.
  EXPECT_TRUE(Downloader::waitForLetGo(std::chrono::seconds(10)));
  EXPECT_EQ(first, static_cast<int>(Result::Canceled));
  EXPECT_EQ(fetch(server_->url("/files/big.bin"), t).result, Result::Success);
  EXPECT_EQ(sha256OfFile(t), bigSha_);
}

// The result callback deletes its own Downloader, and the test passes only if that callback
// finishes.
TEST_F(EngineAgainstDlServer, DownloaderMayBeReleasedInItsResultCallback) {
  auto* d = new Downloader;
  std::atomic<bool> released{false};
  d->start(server_->url("/files/empty.bin"), target("released").string(), [&](Result) {
    delete d;
    released = true;
  });
  EXPECT_TRUE(kzu::test::waitUntil([&] { return released.load(); }));
}

// ---- against nginx -----------------------------------------------------------------

class EngineAgainstNginx : public ::testing::Test {
 protected:
  // A fresh sandbox and nginx for each test.
  void SetUp() override {
    fs::create_directories(box_.path() / "www");
    fs::create_directories(box_.path() / "out");
    kzu::test::writePatternFile(box_.path() / "www" / "a.bin", kSize, 3);
    // 3 connections at 4 MB/s each: the file takes about 3.5 s.
    nginx_ = std::make_unique<Nginx>(box_.path(), box_.path() / "www", 4 * 1000 * 1000);
  }
  static constexpr int64_t kSize = 40 * 1024 * 1024;
  Sandbox box_{"kzu-nginx"};
  std::unique_ptr<Nginx> nginx_;
};

// Sums the GET body bytes for `uri` from log line firstLine on, so only the run after that point
// counts.
int64_t sentSince(const Nginx& nginx, size_t firstLine, const std::string& uri) {
  const auto log = nginx.log();
  int64_t total = 0;
  for (size_t i = firstLine; i < log.size(); ++i)
    if (log[i].method == "GET" && log[i].uri == uri) total += log[i].bodyBytes;
  return total;
}

TEST_F(EngineAgainstNginx, StopSavesProgressAndTheNextStartContinues) {
  const fs::path t = box_.path() / "out" / "a.bin";
  const std::string url = nginx_->url("/slow/a.bin");
  int64_t stored = 0;
  {
    Downloader d;
    std::atomic<int64_t> seen{0};
    auto f = d.start(url, t.string(), nullptr, [&](int64_t total, int64_t done) {
      EXPECT_EQ(total, kSize);
      seen = done;
    });
    // Stops once more than 4 MiB has arrived, which is well before the whole file at the rate
    // limit.
    ASSERT_TRUE(kzu::test::waitUntil([&] { return seen > 4 * 1024 * 1024; }, std::chrono::seconds(30)));
    d.stop();
    ASSERT_EQ(f.get(), Result::Canceled);
    const auto slices = indexSlices(t);
    ASSERT_EQ(slices.size(), 3u);
    for (const auto& s : slices) {
      EXPECT_GT(s.capacity, 0);
      // Each part file holds exactly the capacity its index records.
      EXPECT_EQ(static_cast<int64_t>(fs::file_size(partPath(t.string(), s.index))), s.capacity);
      stored += s.capacity;
    }
  }
  // Waits until the stopped connections are logged, so that firstLine comes after them.
  ASSERT_TRUE(nginx_->waitIdle());
  const size_t firstLine = nginx_->log().size();
  Downloader d;
  EXPECT_EQ(d.start(url, t.string(), nullptr).get(), Result::Success);
  EXPECT_EQ(sha256OfFile(t), sha256OfFile(box_.path() / "www" / "a.bin"));
  // The resumed run fetches exactly the bytes that were not stored.
  EXPECT_EQ(sentSince(*nginx_, firstLine, "/slow/a.bin"), kSize - stored);
}

TEST_F(EngineAgainstNginx, IndexKeepsTheAddressTheCallerGave) {
  // /hop/ redirects to a new address on every request, as signed download links do.
  const fs::path t = box_.path() / "out" / "a.bin";
  const std::string url = nginx_->url("/hop/a.bin");
  int64_t stored = 0;
  {
    Downloader d;
    std::atomic<int64_t> seen{0};
    auto f = d.start(url, t.string(), nullptr, [&](int64_t, int64_t done) { seen = done; });
    ASSERT_TRUE(kzu::test::waitUntil([&] { return seen > 2 * 1024 * 1024; }, std::chrono::seconds(30)));
    d.stop();
    ASSERT_EQ(f.get(), Result::Canceled);
    IndexData index;
    ASSERT_TRUE(readIndex(indexPath(t.string()), index));
    // The index keeps the /hop address, not the /slow?t=... address the redirect gave.
    EXPECT_EQ(index.url, url);
    for (const auto& s : index.slices) stored += s.capacity;
  }
  ASSERT_GT(stored, 0);
  ASSERT_TRUE(nginx_->waitIdle());
  const size_t firstLine = nginx_->log().size();
  Downloader d;
  EXPECT_EQ(d.start(url, t.string(), nullptr).get(), Result::Success);
  EXPECT_EQ(sha256OfFile(t), sha256OfFile(box_.path() / "www" / "a.bin"));
  // The resumed bytes are logged under /slow/a.bin, since $uri drops the t query.
  EXPECT_EQ(sentSince(*nginx_, firstLine, "/slow/a.bin"), kSize - stored);
}

TEST_F(EngineAgainstNginx, AnotherUrlForTheSameTargetStartsAnew) {
  const fs::path t = box_.path() / "out" / "a.bin";
  {
    Downloader d;
    std::atomic<int64_t> seen{0};
    auto f = d.start(nginx_->url("/slow/a.bin"), t.string(), nullptr, [&](int64_t, int64_t done) { seen = done; });
    ASSERT_TRUE(kzu::test::waitUntil([&] { return seen > 1024 * 1024; }, std::chrono::seconds(30)));
    d.stop();
    ASSERT_EQ(f.get(), Result::Canceled);
  }
  ASSERT_TRUE(nginx_->waitIdle());
  Downloader d;
  EXPECT_EQ(d.start(nginx_->url("/files/a.bin"), t.string(), nullptr).get(), Result::Success);
  EXPECT_EQ(sha256OfFile(t), sha256OfFile(box_.path() / "www" / "a.bin"));
  // The whole file is sent again from /files/, so nothing from the /slow/ run was reused.
  EXPECT_EQ(nginx_->bytesSent("/files/a.bin"), kSize);
}

TEST_F(EngineAgainstNginx, ALimitHoldsTheWholeDownloadBackAcrossItsSlices) {
  // 24 MiB at 8 MiB/s over three slices takes at least about 2.9 s (the first
  // 100 ms come at once); unlimited, /files/ takes a fraction of that. Only the
  // lower bound is checked: the benchmark measures how closely the rate holds.
  kzu::test::writePatternFile(box_.path() / "www" / "b.bin", 24 << 20, 4);
  const fs::path t = box_.path() / "out" / "b.bin";
  Downloader d;
  Options o;
  o.threadCount = 3;
  o.limitBytesPerSecond = 8 << 20;
  d.setOptions(o);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(d.start(nginx_->url("/files/b.bin"), t.string(), nullptr).get(), Result::Success);
  // 2.7 s leaves a margin below the 2.9 s floor the comment above works out.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2700));
  EXPECT_EQ(sha256OfFile(t), sha256OfFile(box_.path() / "www" / "b.bin"));
}

TEST_F(EngineAgainstNginx, DestroyingARunningDownloaderCancelsIt) {
  const fs::path t = box_.path() / "out" / "a.bin";
  std::atomic<int> result{-1};
  {
    Downloader d;
    d.start(nginx_->url("/slow/a.bin"), t.string(), [&](Result r) { result = static_cast<int>(r); });
    // Waits until the index exists, so the download is running when d is destroyed.
    ASSERT_TRUE(kzu::test::waitUntil([&] { return fs::exists(indexPath(t.string())); }));
  }
  // The result is reported as Canceled by the time the destructor returns, and the index is kept
  // for a later run.
  EXPECT_EQ(result, static_cast<int>(Result::Canceled));
  EXPECT_TRUE(fs::exists(indexPath(t.string())));
}

}  // namespace
}  // namespace dl
