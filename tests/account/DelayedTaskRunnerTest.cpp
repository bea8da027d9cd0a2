/*
 * Tests DelayedTaskRunner on a fake TimerService, where tasks run only inside advance() and on the
 * calling thread. It checks that tasks scheduled with millisecond delays run in due order and that
 * a throwing task does not stop the ones after it. It also checks that destroying the runner drops
 * and releases tasks not yet due, and that a task may destroy its own runner. The last test uses
 * the default runner, whose tasks run on the system service's own thread.
 */
#include "account/DelayedTaskRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tests/support/TestSupport.h"
#include "support/TimerService.h"

namespace {

using kzu::TimerService;
using kzu::account::DelayedTaskRunner;
using namespace std::chrono_literals;

// The first advance to 59 ms runs the two tasks due at once (-1 counts as 0): the throwing one and
// the one that pushes 1. The next 61 ms reaches 60, where task 2 schedules 20 for "now" (60 ms).
// Task 20 runs within the same advance, before 3 at 120 ms.
TEST(DelayedTaskRunnerTest, RunsTasksByDueTimeAndSurvivesAThrowingTask) {
  auto clock = TimerService::createFake();
  DelayedTaskRunner runner(clock);
  std::vector<int> order;
  runner.schedule(120, [&] { order.push_back(3); });
  runner.schedule(60, [&] {
    order.push_back(2);
    runner.schedule(0, [&] { order.push_back(20); });  // from inside a task
  });
  runner.schedule(0, [] { throw std::runtime_error("boom"); });
  runner.schedule(-1, [&] { order.push_back(1); });
  clock->advance(59ms);
  EXPECT_EQ(order, (std::vector<int>{1}));
  clock->advance(61ms);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 20, 3}));
}

// After the local reset, only the scheduled task holds the int. The weak pointer expiring at scope
// end shows the runner's destruction released the callback before the clock ever moved.
TEST(DelayedTaskRunnerTest, DestructionDropsAndReleasesTasksNotYetDue) {
  auto clock = TimerService::createFake();
  bool ran = false;
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  {
    DelayedTaskRunner runner(clock);
    runner.schedule(60'000, [&ran, captured] { ran = true; });
    captured.reset();
  }
  EXPECT_TRUE(watch.expired());
  clock->advance(120s);
  EXPECT_FALSE(ran);
}

TEST(DelayedTaskRunnerTest, ATaskMayDestroyItsOwnRunner) {
  auto clock = TimerService::createFake();
  auto runner = std::make_shared<std::unique_ptr<DelayedTaskRunner>>(std::make_unique<DelayedTaskRunner>(clock));
  bool done = false, later = false;
  (*runner)->schedule(0, [runner, &done] {
    runner->reset();
    done = true;
  });
  (*runner)->schedule(10, [&later] { later = true; });  // dropped with the runner
  clock->advance(1s);
  EXPECT_TRUE(done);
  EXPECT_FALSE(later);
  // No timer is left: destroying the runner also cancelled the 10 ms task.
  EXPECT_EQ(clock->activeCount(), 0u);
}

TEST(DelayedTaskRunnerTest, RunsOnTheRealServiceThread) {
  DelayedTaskRunner runner;
  std::atomic<bool> done{false};
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> elsewhere{false};
  runner.schedule(5, [&] {
    elsewhere = std::this_thread::get_id() != caller;
    done = true;
  });
  // Polls the atomics, since the task runs on another thread.
  ASSERT_TRUE(kzu::test::waitUntil([&] { return done.load(); }));
  EXPECT_TRUE(elsewhere);
}

}  // namespace
