#include "WinTimer.h"

#include "NetLog.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <queue>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kzu::base {
namespace detail {

using Clock = std::chrono::steady_clock;

struct TimerEntry {
  std::function<void()> callback;
  std::chrono::milliseconds period{0};  // 0: one-shot
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
  bool cancelled = false;
  bool finished = false;  // a one-shot timer that has run
};

namespace {

// The entry whose callback this thread is running, so that a callback that
// destroys its own WinTimer does not wait for itself.
thread_local const TimerEntry* tlRunning = nullptr;

// One scheduler thread orders due times; a few worker threads run callbacks.
// Created on first use and never destroyed: timers may be dropped from static
// destructors at exit, after a pool with a destructor would already be gone.
class TimerPool {
 public:
  static TimerPool& instance() {
    static TimerPool* pool = new TimerPool();
    return *pool;
  }

  void add(std::shared_ptr<TimerEntry> entry, Clock::time_point due) {
    {
      std::lock_guard lock(mutex_);
      schedule_.push(Due{due, sequence_++, std::move(entry)});
    }
    scheduleChanged_.notify_one();
  }

 private:
  static constexpr int kWorkers = 4;

  struct Due {
    Clock::time_point when;
    uint64_t sequence;  // keeps timers with equal due times in order
    std::shared_ptr<TimerEntry> entry;
    bool operator>(const Due& other) const {
      return when != other.when ? when > other.when : sequence > other.sequence;
    }
  };

  TimerPool() {
    try {
      std::thread(&TimerPool::schedulerMain, this).detach();
      for (int i = 0; i < kWorkers; ++i) std::thread(&TimerPool::workerMain, this).detach();
    } catch (const std::system_error&) {
      throw std::runtime_error("Failed to create timer");
    }
  }

  void schedulerMain() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (schedule_.empty()) {
        scheduleChanged_.wait(lock);
        continue;
      }
      auto now = Clock::now();
      if (schedule_.top().when > now) {
        // A copy: wait_until reads the time again after waking, and by then
        // another thread may have pushed and moved the heap's storage.
        const Clock::time_point wakeAt = schedule_.top().when;
        scheduleChanged_.wait_until(lock, wakeAt);
        continue;
      }
      Due due = schedule_.top();
      schedule_.pop();
      {
        std::lock_guard entryLock(due.entry->mutex);
        if (due.entry->cancelled) continue;
      }
      if (due.entry->period.count() > 0) {
        // Fixed rate, but a pool that fell behind does not fire a burst to catch up.
        auto next = due.when + due.entry->period;
        schedule_.push(Due{next < now ? now : next, sequence_++, due.entry});
      }
      ready_.push_back(std::move(due.entry));
      readyChanged_.notify_one();
    }
  }

  void workerMain() {
    for (;;) {
      std::shared_ptr<TimerEntry> entry;
      {
        std::unique_lock lock(mutex_);
        readyChanged_.wait(lock, [this] { return !ready_.empty(); });
        entry = std::move(ready_.front());
        ready_.pop_front();
      }
      run(*entry);
    }
  }

  static void run(TimerEntry& entry) {
    {
      std::lock_guard lock(entry.mutex);
      if (entry.cancelled) return;
      ++entry.running;
    }
    tlRunning = &entry;
    if (entry.callback) runIsolated("WinTimer callback", entry.callback);
    tlRunning = nullptr;
    // A one-shot timer that has run lets go of what its callback holds at once
    // (a gate result may carry a password); the entry stays as an inert shell.
    std::function<void()> spent;
    {
      std::lock_guard lock(entry.mutex);
      --entry.running;
      if (entry.period.count() == 0) {
        entry.finished = true;
        spent = std::move(entry.callback);
        entry.callback = nullptr;
      }
    }
    entry.idle.notify_all();
    // Released outside the entry's lock: the captures may own the WinTimer,
    // whose destructor takes that lock.
    spent = nullptr;
  }

  std::mutex mutex_;
  std::condition_variable scheduleChanged_;
  std::condition_variable readyChanged_;
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> schedule_;
  std::deque<std::shared_ptr<TimerEntry>> ready_;
  uint64_t sequence_ = 0;
};

}  // namespace
}  // namespace detail

WinTimer::~WinTimer() {
  decltype(timers_) timers;
  {
    std::lock_guard lock(mutex_);
    timers.swap(timers_);
  }
  // Waiting happens outside our lock: a running callback may still call addTimer.
  for (auto& item : timers) {
    // A named reference, not a structured binding: clang 14 cannot capture those.
    auto& entry = item.second;
    std::unique_lock entryLock(entry->mutex);
    entry->cancelled = true;
    int self = detail::tlRunning == entry.get() ? 1 : 0;
    entry->idle.wait(entryLock, [&] { return entry->running <= self; });
    // The pool may hold a cancelled periodic entry until its next due time;
    // release what the callback captured now.
    if (self == 0) entry->callback = nullptr;
  }
}

int WinTimer::addTimer(int intervalMs, std::function<void()> callback, bool repeat) {
  auto entry = std::make_shared<detail::TimerEntry>();
  entry->callback = std::move(callback);
  auto interval = std::chrono::milliseconds(intervalMs < 0 ? 0 : intervalMs);
  if (repeat) entry->period = interval;
  auto& pool = detail::TimerPool::instance();
  int id;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    // One-shot timers that have run are inert; sweep them so a long session
    // that posts a timer per message does not grow the map for ever.
    if (timers_.size() >= 64 && timers_.size() % 64 == 0) dropFinishedLocked();
    timers_.emplace(id, entry);
  }
  pool.add(std::move(entry), detail::Clock::now() + interval);
  return id;
}

size_t WinTimer::size() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

void WinTimer::dropFinishedLocked() {
  for (auto it = timers_.begin(); it != timers_.end();) {
    bool finished;
    {
      std::lock_guard entryLock(it->second->mutex);
      finished = it->second->finished && it->second->running == 0;
    }
    it = finished ? timers_.erase(it) : std::next(it);
  }
}

}  // namespace kzu::base
