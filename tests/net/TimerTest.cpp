// WinTimer on the timer thread pool, and the loop's TimerMgr.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "base/TimerMgr.h"
#include "base/WinTimer.h"

using kzu::base::TimerMgr;
using kzu::base::WinTimer;
using kzu::test::waitUntil;
using namespace std::chrono_literals;

TEST(WinTimer, IdsCountUpFromOneAndOneShotRunsOnceOnAnotherThread) {
  WinTimer timer;
  std::atomic<int> runs{0};
  std::atomic<bool> otherThread{false};
  auto caller = std::this_thread::get_id();
  EXPECT_EQ(timer.addTimer(0, [&] { otherThread = std::this_thread::get_id() != caller; ++runs; }, false), 1);
  EXPECT_EQ(timer.addTimer(10000, [] {}, false), 2);
  EXPECT_EQ(timer.addTimer(10000, [] {}, true), 3);
  ASSERT_TRUE(waitUntil([&] { return runs == 1; }));
  std::this_thread::sleep_for(50ms);  // a second run would show up here
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(otherThread);
}

TEST(WinTimer, PeriodicRunsUntilDestroyed) {
  std::atomic<int> runs{0};
  auto start = std::chrono::steady_clock::now();
  {
    WinTimer timer;
    timer.addTimer(100, [&] { ++runs; }, true);
    ASSERT_TRUE(waitUntil([&] { return runs >= 3; }));
  }
  // Three periods of 100 ms cannot pass in less than 300 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
  int after = runs;
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(runs, after);
}

TEST(WinTimer, DestructorWaitsForRunningCallback) {
  std::atomic<bool> started{false}, finished{false};
  auto timer = std::make_unique<WinTimer>();
  timer->addTimer(0, [&] {
    started = true;
    std::this_thread::sleep_for(200ms);
    finished = true;
  }, false);
  ASSERT_TRUE(waitUntil([&] { return started.load(); }));
  timer.reset();
  EXPECT_TRUE(finished);
}

TEST(WinTimer, CallbackMayDropTheLastReference) {
  auto timer = std::make_shared<WinTimer>();
  std::atomic<bool> done{false};
  auto holder = std::make_shared<std::shared_ptr<WinTimer>>(timer);
  timer->addTimer(0, [holder, &done] {
    holder->reset();  // destroys the WinTimer from inside its own callback
    done = true;
  }, false);
  timer.reset();
  EXPECT_TRUE(waitUntil([&] { return done.load(); }));
}

TEST(WinTimer, FinishedOneShotTimersAreDropped) {
  WinTimer timer;
  std::atomic<int> runs{0};
  for (int i = 0; i < 200; ++i) {
    timer.addTimer(0, [&] { ++runs; }, false);
    if (i % 50 == 49) {
      ASSERT_TRUE(waitUntil([&] { return runs == i + 1; }));
    }
  }
  ASSERT_TRUE(waitUntil([&] { return runs == 200; }));
  EXPECT_LT(timer.size(), 200u);
  EXPECT_EQ(timer.addTimer(0, [] {}, false), 201);
}

TEST(TimerMgr, RunsDueTimersEarliestFirstAndSkipsCancelled) {
  TimerMgr timers;
  EXPECT_TRUE(timers.isEmpty());
  EXPECT_EQ(timers.nearLeftTime(), std::chrono::milliseconds::max());
  std::vector<int> order;
  timers.addTimer(20ms, [&] { order.push_back(2); });
  timers.addTimer(0ms, [&] { order.push_back(1); });
  auto cancelled = timers.addTimer(0ms, [&] { order.push_back(99); });
  timers.addTimer(10000ms, [&] { order.push_back(3); });
  cancelled->cancel();
  EXPECT_EQ(timers.nearLeftTime(), 0ms);  // overdue timers report 0, not a negative wait
  std::this_thread::sleep_for(30ms);
  timers.schedule();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(timers.isEmpty());
  EXPECT_GT(timers.nearLeftTime(), 9000ms);
}

TEST(TimerMgr, CancelledTimerLetsGoOfItsCallbackAtOnce) {
  TimerMgr timers;
  auto payload = std::make_shared<std::string>(1024, 'p');
  std::weak_ptr<std::string> watch = payload;
  auto timer = timers.addTimer(30000ms, [payload] {});
  payload.reset();
  ASSERT_FALSE(watch.expired());
  timer->cancel();
  EXPECT_TRUE(watch.expired());  // not 30 s later, when the heap drops the timer
  timers.schedule();
}

TEST(WinTimer, OneShotThatRanLetsGoOfItsCallbackAtOnce) {
  WinTimer timer;
  auto secret = std::make_shared<std::string>("retrieved password");
  std::weak_ptr<std::string> watch = secret;
  std::atomic<bool> ran{false};
  timer.addTimer(0, [secret, &ran] { ran = true; }, false);
  secret.reset();
  ASSERT_TRUE(waitUntil([&] { return ran.load(); }));
  // The WinTimer lives on and holds the timer's entry; the callback is gone.
  EXPECT_TRUE(waitUntil([&] { return watch.expired(); }, 5s));
}
