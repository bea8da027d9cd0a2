// EventLoop on its own: thread binding, wake-ups, the order inside one iteration,
// and the receive buffer's growth curve.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "EventLoop.h"
#include "Exceptions.h"
#include "RecvBuffer.h"
#include "TestSupport.h"

using kzu::net::EventLoop;
using namespace std::chrono_literals;

namespace {

// A loop bound to a thread of its own that runs iterations until told to stop.
struct LoopThread {
  EventLoop::Ptr loop = EventLoop::Create();
  std::atomic<bool> run{true};
  std::promise<void> bound;
  std::thread thread{[this] {
    loop->bindCurrentThread();
    bound.set_value();
    while (run) loop->loop(50);
  }};
  LoopThread() { bound.get_future().wait(); }
  ~LoopThread() {
    run = false;
    thread.join();
  }
};

}  // namespace

TEST(EventLoop, LoopOffItsThreadThrowsWithBothThreadIds) {
  LoopThread t;
  try {
    t.loop->loop(0);
    FAIL() << "no exception";
  } catch (const kzu::net::CommonException& e) {
    EXPECT_TRUE(std::regex_match(
        e.what(), std::regex("this call stack not in io thread, current thread id:[0-9]+, but event loop self "
                             "thread id:[0-9]+")))
        << e.what();
  }
  EXPECT_THROW(t.loop->runAfterLoop([] {}), kzu::net::CommonException);
}

TEST(EventLoop, RunInLoopBeforeBindingThrows) {
  auto loop = EventLoop::Create();
  try {
    loop->runInLoop([] {});
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "thread id not initialized, you need call `bindCurrentThread` first");
  }
}

TEST(EventLoop, TwoWakeupsDuringOneWaitPostOnce) {
  auto loop = EventLoop::Create();
  std::promise<void> bound;
  std::promise<void> bothPosted;
  std::atomic<bool> returned{false};
  std::thread t([&] {
    loop->bindCurrentThread();
    bound.set_value();
    EXPECT_FALSE(loop->wakeup());  // never from the loop thread
    // The loop takes the wakeup only after both posts, so the second one
    // cannot land in a later wait.
    bothPosted.get_future().wait();
    loop->loop(10000);
    returned = true;
  });
  bound.get_future().wait();
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(loop->wakeup());
  EXPECT_FALSE(loop->wakeup());
  bothPosted.set_value();
  ASSERT_TRUE(kzu::test::waitUntil([&] { return returned.load(); }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  t.join();
}

TEST(EventLoop, OneIterationRunsQueuedThenAfterLoopThenTimers) {
  auto loop = EventLoop::Create();
  loop->bindCurrentThread();
  std::vector<std::string> order;
  loop->getTimerMgr()->addTimer(0ms, [&] { order.push_back("timer"); });
  loop->runAfterLoop([&] { order.push_back("after-loop"); });
  std::thread([&] { loop->runInLoop([&] { order.push_back("queued"); }); }).join();
  loop->runInLoop([&] { order.push_back("inline"); });  // on the loop thread: runs at once
  loop->loop(1000);
  EXPECT_EQ(order, (std::vector<std::string>{"inline", "queued", "after-loop", "timer"}));
}

TEST(EventLoop, FunctorsFromManyThreadsAllRunInOrderPerThread) {
  LoopThread t;
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::vector<int>> seen(kThreads);  // touched on the loop thread only
  std::atomic<int> total{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kThreads; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) t.loop->runInLoop([&, p, i] { seen[p].push_back(i); ++total; });
    });
  }
  for (auto& p : posters) p.join();
  ASSERT_TRUE(kzu::test::waitUntil([&] { return total == kThreads * kEach; }));
  std::promise<void> checked;
  t.loop->runInLoop([&] {
    for (const auto& s : seen) EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    checked.set_value();
  });
  checked.get_future().wait();
}

TEST(RecvBuffer, StartsSmallAndGrowsAlongTanhToTheMaximum) {
  struct Case {
    size_t maximum;
    size_t first;
    size_t second;
  };
  const Case cases[] = {
      {1000, 1000, 1000},  // below 16 KiB: full size at once, never grows
      {16384, 16384, 16384},
      {1048576, 16384, size_t(16384 + (1048576 - 16384) * std::tanh(0.2))},
  };
  for (const auto& c : cases) {
    kzu::net::detail::RecvBuffer buffer(c.maximum);
    EXPECT_EQ(buffer.capacity(), c.first) << c.maximum;
    buffer.produced(buffer.writable());
    EXPECT_EQ(buffer.makeRoom(), c.second > c.first) << c.maximum;
    EXPECT_EQ(buffer.capacity(), c.second) << c.maximum;
  }
  // Kept full, it reaches the maximum exactly and stops there.
  kzu::net::detail::RecvBuffer buffer(1048576);
  for (int i = 0; i < 200 && buffer.capacity() < 1048576; ++i) {
    buffer.produced(buffer.writable());
    buffer.makeRoom();
  }
  EXPECT_EQ(buffer.capacity(), 1048576u);
  buffer.produced(buffer.writable());
  EXPECT_FALSE(buffer.makeRoom());
  // Consuming moves the rest to the front and frees room.
  buffer.consume(100);
  EXPECT_TRUE(buffer.makeRoom());
  EXPECT_EQ(buffer.writable(), 100u);
}
