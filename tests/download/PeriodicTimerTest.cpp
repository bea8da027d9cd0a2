// The download progress ticker on a fake clock, and once on the real service.
#include "download/PeriodicTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include "tests/support/TestSupport.h"
#include "support/TimerService.h"

using dl::PeriodicTimer;
using kzu::TimerService;
using namespace std::chrono_literals;

TEST(PeriodicTimer, TicksEveryIntervalUntilStoppedAndLetsGoOfItsTick) {
  auto clock = TimerService::createFake();
  int ticks = 0;
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  std::optional<PeriodicTimer> timer;
  timer.emplace(
      500ms, [&ticks, captured] { ++ticks; }, clock);
  captured.reset();
  clock->advance(499ms);
  EXPECT_EQ(ticks, 0);  // the first tick comes one interval after the start
  clock->advance(1001ms);
  EXPECT_EQ(ticks, 3);
  timer->stop();
  EXPECT_TRUE(watch.expired());
  timer->stop();  // idempotent
  clock->advance(5s);
  EXPECT_EQ(ticks, 3);
  timer.reset();
}

TEST(PeriodicTimer, MayBeStoppedFromInsideItsTick) {
  auto clock = TimerService::createFake();
  int ticks = 0;
  std::optional<PeriodicTimer> timer;
  timer.emplace(
      100ms,
      [&] {
        if (++ticks == 2) timer->stop();
      },
      clock);
  clock->advance(1s);
  EXPECT_EQ(ticks, 2);
}

TEST(PeriodicTimer, TicksOnTheRealService) {
  std::atomic<int> ticks{0};
  {
    PeriodicTimer timer(5ms, [&] { ++ticks; });
    ASSERT_TRUE(kzu::test::waitUntil([&] { return ticks >= 3; }));
  }
  const int atStop = ticks;
  // One thread runs every timer in due order: once this later one-shot has
  // run, a tick that outlived stop() would have shown.
  std::atomic<bool> marker{false};
  TimerService::system()->add(20ms, 0ms, [&] { marker = true; });
  ASSERT_TRUE(kzu::test::waitUntil([&] { return marker.load(); }));
  EXPECT_EQ(ticks, atStop);
}
