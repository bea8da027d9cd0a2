/*
 * Tests three pieces on their own. EntryHandler::planSlices divides a file into contiguous slices,
 * ThreadPool runs its queued work on stop and then refuses more, and AsyncHttp merges user headers
 * with its default User-Agent.
 */
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "download/AsyncHttp.h"
#include "download/EntryHandler.h"
#include "download/ThreadPool.h"

namespace dl {
namespace {

TEST(SlicePlan, SizesFollowTheTenMiBRule) {
  constexpr int64_t MiB = 1024 * 1024;
  struct Case {
    int64_t size;
    int threads;
    bool ranges;
    std::vector<int64_t> lengths;  // -1: open end
  };
  // Sizes are split evenly and the first slices take the leftover bytes. 15 MiB + 1 = 15728641
  // gives 7864321 + 7864320, and 104857600 / 3 gives 34952533 with one left over, which goes to
  // the first slice. With 16 threads, 100 MiB still yields only 10 slices of 10 MiB.
  const std::vector<Case> cases{
      {15 * MiB, 3, true, {15 * MiB}},
      {15 * MiB + 1, 3, true, {7864321, 7864320}},
      {100 * MiB, 3, true, {34952534, 34952533, 34952533}},
      {100 * MiB, 3, false, {100 * MiB}},  // no range support: one slice
      {100 * MiB, 1, true, {100 * MiB}},
      {100 * MiB, 16, true, std::vector<int64_t>(10, 10 * MiB)},
      {-1, 3, true, {-1}},  // unknown size: open end
      {0, 3, true, {}},     // empty file: nothing to fetch
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.threads) + " threads");
    const auto slices = EntryHandler::planSlices(c.size, c.threads, c.ranges);
    ASSERT_EQ(slices.size(), c.lengths.size());
    int64_t next = 0;
    for (size_t i = 0; i < slices.size(); ++i) {
      EXPECT_EQ(slices[i].index, static_cast<int32_t>(i));
      EXPECT_EQ(slices[i].begin, next);
      EXPECT_EQ(slices[i].length(), c.lengths[i]);
      EXPECT_EQ(slices[i].capacity, 0);
      // Each slice must begin one byte past the previous end. For an empty or unknown size, next
      // stays 0, hence the size guard.
      next = slices[i].end + 1;
    }
    if (c.size > 0) {
      EXPECT_EQ(next, c.size);
    }
  }
}

TEST(ThreadPool, RunsQueuedTasksAndRefusesAfterStop) {
  std::atomic<int> ran{0};
  ThreadPool pool(2);
  for (int i = 0; i < 20; ++i) pool.submit([&] { ++ran; });
  pool.stop();
  // stop() ran all 20 queued tasks before returning, since the count is checked with no other
  // wait.
  EXPECT_EQ(ran, 20);
  try {
    pool.submit([] {});
    FAIL() << "submit after stop";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "submit on stopped ThreadPool");
  }
}

TEST(AsyncHttpText, SetHeadersKeepsOneUserAgent) {
  AsyncHttp http;
  EXPECT_EQ(http.headerLines(), std::vector<std::string>{"User-Agent: Mozilla/5.0 KzuBox/1.0"});
  http.setHeaders({{"user-agent", "Mine/2"}, {"X-A", "1"}});
  // Whether it is the user's (any letter case) or the default, the User-Agent line comes last. A
  // later setHeaders without one brings back the default.
  EXPECT_EQ(http.headerLines(), (std::vector<std::string>{"X-A: 1", "user-agent: Mine/2"}));
  http.setHeaders({{"X-A", "1"}});
  EXPECT_EQ(http.headerLines(), (std::vector<std::string>{"X-A: 1", "User-Agent: Mozilla/5.0 KzuBox/1.0"}));
}

}  // namespace
}  // namespace dl
