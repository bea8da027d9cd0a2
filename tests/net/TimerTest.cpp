// WinTimer and the loop's TimerMgr on a fake clock; WinTimer on the real
// service thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"
#include "support/TimerService.h"
#include "net/base/TimerMgr.h"
#include "net/base/WinTimer.h"

using kzu::TimerService;
using kzu::base::TimerMgr;
using kzu::base::WinTimer;
using kzu::test::waitUntil;
using namespace std::chrono_literals;

TEST(WinTimer, IdsCountUpFromOneAndTimersRunWhenDue) {
  auto clock = TimerService::createFake();
  WinTimer timer(clock);
  int once = 0, periodic = 0, zeroPeriod = 0;
  EXPECT_EQ(timer.addTimer(
                0, [&] { ++once; }, false),
            1);
  EXPECT_EQ(timer.addTimer(
                100, [&] { ++periodic; }, true),
            2);
  EXPECT_EQ(timer.addTimer(
                0, [&] { ++zeroPeriod; }, true),
            3);        // a period of 0 runs once
  EXPECT_EQ(once, 0);  // never on the caller's thread inside addTimer
  clock->advance(0ms);
  EXPECT_EQ(once, 1);
  clock->advance(299ms);
  EXPECT_EQ(periodic, 2);
  clock->advance(10s);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(zeroPeriod, 1);
  EXPECT_EQ(periodic, 102);
}

TEST(WinTimer, DestroyingStopsEveryTimerAndReleasesItsCallback) {
  auto clock = TimerService::createFake();
  int runs = 0;
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  {
    WinTimer timer(clock);
    timer.addTimer(
        100, [&runs, captured] { ++runs; }, true);
    timer.addTimer(
        5000, [&runs, captured] { ++runs; }, false);
    captured.reset();
    clock->advance(250ms);
    EXPECT_EQ(runs, 2);
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(clock->activeCount(), 0u);
  clock->advance(10s);
  EXPECT_EQ(runs, 2);
}

TEST(WinTimer, CallbackMayDropTheLastReference) {
  auto clock = TimerService::createFake();
  auto timer = std::make_shared<WinTimer>(clock);
  std::weak_ptr<WinTimer> watch = timer;
  bool done = false;
  auto holder = std::make_shared<std::shared_ptr<WinTimer>>(timer);
  timer->addTimer(
      0,
      [holder, &done] {
        holder->reset();  // destroys the WinTimer from inside its own callback
        done = true;
      },
      false);
  timer->addTimer(
      10, [&done] { done = false; }, true);  // stopped by that destruction
  timer.reset();
  clock->advance(100ms);
  EXPECT_TRUE(done);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(clock->activeCount(), 0u);
}

TEST(WinTimer, FinishedOneShotTimersAreDropped) {
  auto clock = TimerService::createFake();
  WinTimer timer(clock);
  int runs = 0;
  for (int i = 0; i < 200; ++i) {
    timer.addTimer(
        0, [&] { ++runs; }, false);
    if (i % 50 == 49) clock->advance(0ms);
  }
  clock->advance(0ms);
  EXPECT_EQ(runs, 200);
  EXPECT_LT(timer.size(), 200u);
  EXPECT_EQ(timer.addTimer(
                0, [] {}, false),
            201);
}

TEST(WinTimer, OneShotThatRanLetsGoOfItsCallbackAtOnce) {
  auto clock = TimerService::createFake();
  WinTimer timer(clock);
  auto secret = std::make_shared<std::string>("retrieved password");
  std::weak_ptr<std::string> watch = secret;
  bool ran = false;
  timer.addTimer(
      0, [secret, &ran] { ran = true; }, false);
  secret.reset();
  clock->advance(0ms);
  ASSERT_TRUE(ran);
  // The WinTimer lives on and still knows the timer's id; the callback is gone.
  EXPECT_TRUE(watch.expired());
}

// On the process-wide service: callbacks run on its thread, and destroying a
// WinTimer waits for a callback that is running elsewhere.
TEST(WinTimer, RealServiceRunsCallbacksOnItsThreadAndDestructorWaits) {
  std::atomic<bool> otherThread{false}, started{false}, release{false}, finished{false};
  auto caller = std::this_thread::get_id();
  auto timer = std::make_unique<WinTimer>();
  timer->addTimer(
      0,
      [&] {
        otherThread = std::this_thread::get_id() != caller;
        started = true;
        waitUntil([&] { return release.load(); }, 10s, 1ms);
        finished = true;
      },
      false);
  ASSERT_TRUE(waitUntil([&] { return started.load(); }));
  EXPECT_TRUE(otherThread);
  std::thread releaser([&] {
    // Lets the callback finish only once the destructor has begun waiting
    // (it has cancelled every timer by then).
    waitUntil([&] { return kzu::TimerService::system()->activeCount() == 0; }, 10s, 1ms);
    release = true;
  });
  timer.reset();
  EXPECT_TRUE(finished);
  releaser.join();
}

TEST(TimerMgr, RunsDueTimersEarliestFirstAndSkipsCancelled) {
  auto clock = TimerService::createFake();
  TimerMgr timers(clock);
  EXPECT_TRUE(timers.isEmpty());
  EXPECT_EQ(timers.nearLeftTime(), std::chrono::milliseconds::max());
  std::vector<int> order;
  timers.addTimer(20ms, [&] { order.push_back(2); });
  timers.addTimer(0ms, [&] { order.push_back(1); });
  auto cancelled = timers.addTimer(0ms, [&] { order.push_back(99); });
  timers.addTimer(10000ms, [&] { order.push_back(3); });
  cancelled->cancel();
  EXPECT_EQ(timers.nearLeftTime(), 0ms);  // overdue timers report 0, not a negative wait
  clock->advance(19ms);
  timers.schedule();
  EXPECT_EQ(order, (std::vector<int>{1}));
  EXPECT_EQ(timers.nearLeftTime(), 1ms);
  clock->advance(1ms);
  timers.schedule();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(timers.isEmpty());
  EXPECT_EQ(timers.nearLeftTime(), 9980ms);
}

TEST(TimerMgr, CancelledTimerLetsGoOfItsCallbackAtOnce) {
  TimerMgr timers(TimerService::createFake());
  auto payload = std::make_shared<std::string>(1024, 'p');
  std::weak_ptr<std::string> watch = payload;
  auto timer = timers.addTimer(30000ms, [payload] {});
  payload.reset();
  ASSERT_FALSE(watch.expired());
  timer->cancel();
  EXPECT_TRUE(watch.expired());  // not 30 s later, when the heap drops the timer
  timers.schedule();
}
