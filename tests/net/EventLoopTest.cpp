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

#include "net/EventLoop.h"
#include "net/Exceptions.h"
#include "tests/net/NetLogCapture.h"
#include "net/RecvBuffer.h"
#include "tests/support/TestSupport.h"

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
    while (run) loop->runOnce(50);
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
    t.loop->runOnce(0);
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
    loop->runOnce(10000);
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
  loop->runOnce(1000);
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
      for (int i = 0; i < kEach; ++i)
        t.loop->runInLoop([&, p, i] {
          seen[p].push_back(i);
          ++total;
        });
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

namespace {

// A channel on an eventfd that is readable for as long as it holds a count.
struct ThrowingChannel : kzu::net::Channel {
  kzu::net::sys::WakeupSignal signal;
  int calls = 0;
  void onRecvReady(bool) override {
    ++calls;
    signal.drain();
    throw std::runtime_error("handler failed");
  }
  void onSendReady() override {}
  void onClose() override {}
};

}  // namespace

TEST(EventLoop, ThrowingFunctorsAndHandlersLeaveTheRestOfTheIterationRunning) {
  kzu::test::NetLogCapture log;
  auto loop = EventLoop::Create();
  loop->bindCurrentThread();
  ThrowingChannel channel;
  ASSERT_TRUE(loop->addChannel(channel.signal.handle(), kzu::net::sys::kRead, &channel));
  channel.signal.notify();

  std::vector<std::string> ran;
  std::thread([&] {
    loop->runInLoop([&] { ran.push_back("queued 1"); });
    loop->runInLoop([] { throw std::runtime_error("queued failed"); });
    loop->runInLoop([&] { ran.push_back("queued 3"); });
  }).join();
  loop->runAfterLoop([&] { ran.push_back("after 1"); });
  loop->runAfterLoop([] { throw 42; });
  loop->runAfterLoop([&] { ran.push_back("after 3"); });
  loop->getTimerMgr()->addTimer(0ms, [] { throw std::runtime_error("timer failed"); });
  loop->getTimerMgr()->addTimer(0ms, [&] { ran.push_back("timer 2"); });

  EXPECT_NO_THROW(loop->runOnce(1000));
  EXPECT_EQ(ran, (std::vector<std::string>{"queued 1", "queued 3", "after 1", "after 3", "timer 2"}));
  EXPECT_EQ(channel.calls, 1);
  // Nothing of the batch comes back in the next iteration.
  ran.clear();
  EXPECT_NO_THROW(loop->runOnce(0));
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(channel.calls, 1);
  for (const char* what : {"handler failed", "queued failed", "unknown exception", "timer failed"}) {
    EXPECT_EQ(log.count(what), 1u) << what << "\n" << log.all();
  }
  loop->removeChannel(channel.signal.handle());
}

TEST(EventLoop, FunctorsLeftOrQueuedAfterTheThreadEndedAreReleasedAtOnce) {
  auto loop = EventLoop::Create();
  std::thread([&] { loop->bindCurrentThread(); }).join();
  auto before = std::make_shared<int>(1), after = std::make_shared<int>(2);
  std::weak_ptr<int> watchBefore = before, watchAfter = after;
  loop->runInLoop([before] {});
  before.reset();
  loop->releaseAfterThreadEnd();
  EXPECT_TRUE(watchBefore.expired());
  // Nobody will ever run this loop again: holding the functor would only keep
  // what it captured (often the loop itself) alive for ever.
  loop->runInLoop([after] {});
  after.reset();
  EXPECT_TRUE(watchAfter.expired());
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
