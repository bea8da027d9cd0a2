// A download killed with SIGKILL at random moments and started again each time
// ends with the exact file, and fetches again no byte that the last saved index
// already knew about.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/download/DownloadPeers.h"
#include "download/IndexFile.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kzu::test::Child;

// Half-open byte ranges, merged.
using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// Sorts the ranges, drops empty or reversed pairs, and joins pairs that touch or overlap. For
// example, {[5,8), [0,5), [3,3)} becomes {[0,8)}.
Ranges merged(Ranges r) {
  std::sort(r.begin(), r.end());
  Ranges out;
  for (const auto& [a, b] : r) {
    if (a >= b) continue;
    if (!out.empty() && a <= out.back().second) out.back().second = std::max(out.back().second, b);
    else out.emplace_back(a, b);
  }
  return out;
}

// Counts each byte once, however many ranges cover it.
int64_t measure(const Ranges& r) {
  int64_t n = 0;
  for (const auto& [a, b] : merged(r)) n += b - a;
  return n;
}

// Both sides are merged first, so the pairwise sum counts each shared byte once. For example, x =
// {[0,10)} and y = {[5,12), [8,20)} give 5.
int64_t overlap(const Ranges& x, const Ranges& y) {
  int64_t n = 0;
  for (const auto& [a, b] : merged(x))
    for (const auto& [c, d] : merged(y)) n += std::max<int64_t>(0, std::min(b, d) - std::max(a, c));
  return n;
}

// A GET in log lines [from, to) covers rangeStart up to the body bytes nginx logged as sent. A
// connection killed mid-body therefore counts only what went out, and a GET without a Range header
// starts at 0.
Ranges fetchedIn(const std::vector<kzu::test::NginxLogLine>& log, size_t from, size_t to) {
  Ranges r;
  for (size_t i = from; i < to && i < log.size(); ++i)
    if (log[i].method == "GET") r.emplace_back(log[i].rangeStart, log[i].rangeStart + log[i].bodyBytes);
  return r;
}

TEST(CrashResume, KilledDownloadsResumeWithoutRefetchingKnownBytes) {
  constexpr int64_t kSize = 256 * 1024 * 1024;
  constexpr int kKills = 4;
  kzu::test::Sandbox box("kzu-crash");
  fs::create_directories(box / "www");
  fs::create_directories(box / "out");
  kzu::test::writePatternFile(box / "www" / "client.bin", kSize, 11);
  // 3 connections at 7 MB/s: about 13 s for the whole file.
  kzu::test::Nginx nginx(box.path(), box / "www", 7 * 1000 * 1000);
  const std::string url = nginx.url("/slow/client.bin");
  const fs::path target = box / "out" / "client.bin";
  const fs::path tool = kzu::test::builtBinary("tools/kzu-get/kzu-get");

  // A fresh seed on each run varies the kill moments, and the trace shows the seed when a check
  // fails.
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::uniform_int_distribution<int> delayMs(400, 2500);

  // runStarts[k] is the first access-log line of run k. After the final run it holds kKills + 2
  // entries, the last being the end of the log.
  std::vector<size_t> runStarts{0};
  std::vector<Ranges> knownAfterKill;
  for (int kill = 0; kill < kKills; ++kill) {
    Child child(tool, {"-q", url, target.string()}, box / "out" / ("run" + std::to_string(kill) + ".log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    ASSERT_FALSE(child.exited()) << "finished before the kill; the rate limit is too loose";
    child.kill(SIGKILL);
    child.wait();
    // Reading the log before the killed connections close would miss their lines and count them in
    // the next run.
    ASSERT_TRUE(nginx.waitIdle());  // the killed connections are logged
    dl::IndexData index;
    Ranges known;
    // Without a readable index, nothing counts as known.
    if (dl::readIndex(dl::indexPath(target.string()), index))
      for (const auto& s : index.slices) known.emplace_back(s.begin, s.begin + s.capacity);
    knownAfterKill.push_back(known);
    runStarts.push_back(nginx.log().size());
  }
  {
    Child last(tool, {"-q", url, target.string()}, box / "out" / "last.log");
    ASSERT_TRUE(kzu::test::waitUntil([&] { return last.exited(); }, std::chrono::seconds(180)));
    EXPECT_EQ(last.wait(), 0) << kzu::test::readText(box / "out" / "last.log");
  }
  EXPECT_EQ(kzu::test::sha256OfFile(target), kzu::test::sha256OfFile(box / "www" / "client.bin"));
  // A finished download leaves no index behind.
  EXPECT_FALSE(fs::exists(dl::indexPath(target.string())));

  const auto log = nginx.log();
  runStarts.push_back(log.size());
  int64_t totalRefetched = 0;
  // Restart r may fetch again only bytes that runs 0..r-1 fetched and that the index saved after
  // kill r-1 did not hold. With before [0,100) and known [0,60), up to 40 bytes may be refetched.
  for (int restart = 1; restart <= kKills; ++restart) {
    const Ranges before = fetchedIn(log, 0, runStarts[static_cast<size_t>(restart)]);
    const Ranges now =
        fetchedIn(log, runStarts[static_cast<size_t>(restart)], runStarts[static_cast<size_t>(restart) + 1]);
    const Ranges& known = knownAfterKill[static_cast<size_t>(restart) - 1];
    const int64_t unknown = measure(before) - overlap(before, known);
    const int64_t refetched = overlap(before, now);
    totalRefetched += refetched;
    EXPECT_LE(refetched, unknown) << "restart " << restart;
  }
  // Printed for reading only; no check depends on these totals.
  std::printf("refetched %lld bytes over %d restarts, %lld sent in all for %lld\n",
              static_cast<long long>(totalRefetched), kKills,
              static_cast<long long>(nginx.bytesSent("/slow/client.bin")), static_cast<long long>(kSize));
}

}  // namespace
