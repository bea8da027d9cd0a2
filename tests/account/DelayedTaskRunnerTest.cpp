#include "DelayedTaskRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "TestSupport.h"

namespace {

using kzu::account::DelayedTaskRunner;

TEST(DelayedTaskRunnerTest, RunsTasksByDueTimeAndSurvivesAThrowingTask) {
  DelayedTaskRunner runner;
  std::mutex mutex;
  std::vector<int> order;
  auto note = [&](int v) {
    std::lock_guard lock(mutex);
    order.push_back(v);
  };
  runner.schedule(120, [&] { note(3); });
  runner.schedule(60, [&] { note(2); });
  runner.schedule(0, [] { throw std::runtime_error("boom"); });
  runner.schedule(0, [&] { note(1); });
  ASSERT_TRUE(kzu::test::waitUntil([&] {
    std::lock_guard lock(mutex);
    return order.size() == 3;
  }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DelayedTaskRunnerTest, DestructionDropsTasksNotYetDue) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    DelayedTaskRunner runner;
    runner.schedule(60'000, [ran] { *ran = true; });
  }
  EXPECT_FALSE(*ran);
}

TEST(DelayedTaskRunnerTest, ATaskMayDestroyItsOwnRunner) {
  auto runner = std::make_shared<std::unique_ptr<DelayedTaskRunner>>(std::make_unique<DelayedTaskRunner>());
  std::atomic<bool> done{false};
  (*runner)->schedule(0, [runner, &done] {
    runner->reset();
    done = true;
  });
  EXPECT_TRUE(kzu::test::waitUntil([&] { return done.load(); }));
}

}  // namespace
