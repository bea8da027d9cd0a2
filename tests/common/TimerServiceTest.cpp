// The timer service: due order and stepping on the fake clock, what cancel
// promises, and the real thread.
#include "support/TimerService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

using kzu::TimerService;
using kzu::test::waitUntil;
using namespace std::chrono_literals;

namespace {

// What ran, and at which fake time (milliseconds since the clock's start).
struct Journal {
  std::shared_ptr<TimerService> service;
  std::vector<std::string> runs;
  std::function<void()> note(const std::string& name) {
    return [this, name] {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(service->now().time_since_epoch());
      runs.push_back(name + "@" + std::to_string(ms.count()));
    };
  }
};

}  // namespace

TEST(TimerService, FakeClockRunsWhatIsDueInOrderAtItsDueTime) {
  auto service = TimerService::createFake();
  Journal j{service, {}};
  service->add(30ms, 0ms, j.note("c"));
  service->add(10ms, 0ms, j.note("a"));
  service->add(10ms, 0ms, j.note("b"));  // same due time: added later, runs later
  service->add(25ms, 25ms, j.note("tick"));
  service->add(-5ms, 0ms, j.note("now"));  // negative delay counts as 0

  service->advance(0ms);
  EXPECT_EQ(j.runs, (std::vector<std::string>{"now@0"}));
  service->advance(9ms);
  EXPECT_EQ(j.runs.size(), 1u);  // nothing is due before its time
  service->advance(66ms);        // to 75: the periodic timer runs at 25, 50 and 75
  EXPECT_EQ(j.runs, (std::vector<std::string>{"now@0", "a@10", "b@10", "tick@25", "c@30", "tick@50", "tick@75"}));
  EXPECT_EQ(service->now().time_since_epoch(), 75ms);
  EXPECT_EQ(service->activeCount(), 1u);  // only the periodic timer is left
}

TEST(TimerService, CallbacksMayAddAndCancelTimersWhileTheClockAdvances) {
  auto service = TimerService::createFake();
  Journal j{service, {}};
  TimerService::TimerId victim = 0;
  service->add(10ms, 0ms, [&] {
    j.note("first")();
    service->add(5ms, 0ms, j.note("added"));    // due at 15, inside this step
    service->add(500ms, 0ms, j.note("later"));  // beyond it
    EXPECT_TRUE(service->cancel(victim));
  });
  victim = service->add(12ms, 0ms, j.note("victim"));
  service->advance(100ms);
  EXPECT_EQ(j.runs, (std::vector<std::string>{"first@10", "added@15"}));
  EXPECT_EQ(service->activeCount(), 1u);
}

TEST(TimerService, CancelAndRunReleaseTheCallbackAtOnce) {
  auto service = TimerService::createFake();
  auto payload = [] { return std::make_shared<std::string>("gate reply with a password"); };

  // A cancelled timer, long before it is due.
  auto waiting = payload();
  std::weak_ptr<std::string> waitingWatch = waiting;
  auto far = service->add(30s, 0ms, [waiting] {});
  waiting.reset();
  EXPECT_TRUE(service->isActive(far));
  EXPECT_TRUE(service->cancel(far));
  EXPECT_TRUE(waitingWatch.expired());
  EXPECT_FALSE(service->isActive(far));
  EXPECT_FALSE(service->cancel(far));

  // A one-shot that has run.
  auto ran = payload();
  std::weak_ptr<std::string> ranWatch = ran;
  auto once = service->add(0ms, 0ms, [ran] {});
  ran.reset();
  service->advance(0ms);
  EXPECT_TRUE(ranWatch.expired());
  EXPECT_FALSE(service->cancel(once));

  // A periodic timer keeps its callback until cancelled from inside it; it
  // lets go as soon as that run returns, and never runs again.
  auto ticking = payload();
  std::weak_ptr<std::string> tickingWatch = ticking;
  int ticks = 0;
  TimerService::TimerId periodic = 0;
  periodic = service->add(10ms, 10ms, [&, ticking] {
    if (++ticks == 3) {
      EXPECT_TRUE(service->cancel(periodic));
      EXPECT_FALSE(tickingWatch.expired());  // still running: not released under its own feet
    }
  });
  ticking.reset();
  service->advance(20ms);
  EXPECT_FALSE(tickingWatch.expired());
  service->advance(100ms);
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(tickingWatch.expired());
  EXPECT_EQ(service->activeCount(), 0u);
}

TEST(TimerService, AThrowingCallbackDoesNotStopTheService) {
  auto service = TimerService::createFake();
  int ticks = 0, after = 0;
  service->add(10ms, 10ms, [&] {
    ++ticks;
    throw std::runtime_error("tick failed");
  });
  service->add(15ms, 0ms, [] { throw 42; });
  service->add(20ms, 0ms, [&] { ++after; });
  service->advance(30ms);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(after, 1);
}

TEST(TimerService, OnlyAFakeClockAdvances) {
  EXPECT_FALSE(TimerService::system()->isFake());
  EXPECT_THROW(TimerService::system()->advance(1ms), std::logic_error);
  EXPECT_TRUE(TimerService::createFake()->isFake());
}

TEST(TimerService, SystemServiceRunsEveryTimerOnItsOneThread) {
  const auto& service = TimerService::system();
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  auto record = [&] {
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
  };
  std::atomic<int> ticks{0};
  auto periodic = service->add(5ms, 5ms, [&] {
    ++ticks;
    record();
  });
  service->add(0ms, 0ms, record);
  ASSERT_TRUE(waitUntil([&] { return ticks >= 3; }));
  ASSERT_TRUE(service->cancel(periodic));
  const int ticksAtCancel = ticks;
  // Callbacks run in due order on one thread: once a one-shot due well after
  // the next tick has run, a tick that survived cancel would have run too.
  std::atomic<bool> marker{false};
  service->add(20ms, 0ms, [&] { marker = true; });
  ASSERT_TRUE(waitUntil([&] { return marker.load(); }));
  EXPECT_EQ(ticks, ticksAtCancel);
  std::lock_guard lock(mutex);
  ASSERT_GE(threads.size(), 4u);
  for (auto id : threads) {
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(TimerService, CancelFromAnotherThreadWaitsForTheRunningCallback) {
  const auto& service = TimerService::system();
  std::atomic<bool> started{false}, finished{false};
  std::atomic<TimerService::TimerId> published{0};
  const auto id = service->add(0ms, 0ms, [&] {
    started = true;
    // Holds on until cancel has begun (the timer is no longer active), so a
    // cancel that did not wait would return before `finished` is set.
    waitUntil([&] { return published != 0 && !service->isActive(published); }, 10s, 1ms);
    finished = true;
  });
  published = id;
  ASSERT_TRUE(waitUntil([&] { return started.load(); }));
  EXPECT_TRUE(service->cancel(id));
  EXPECT_TRUE(finished);
}
