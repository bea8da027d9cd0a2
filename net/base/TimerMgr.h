// Timers run by an event loop at the end of each iteration, on the loop thread.
// Due times are read from the clock of a timer service (the process one by
// default), so a loop given a fake service keeps fake time.
// Not thread-safe: every call comes from the loop thread that owns the manager.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <queue>
#include <vector>

#include "net/base/NonCopyable.h"

namespace kzu {
class TimerService;
}

namespace kzu::base {

class TimerMgr : public NonCopyable {
 public:
  using Ptr = std::shared_ptr<TimerMgr>;
  using Clock = std::chrono::steady_clock;

  class Timer {
   public:
    Timer(Clock::time_point start, std::chrono::milliseconds delay, std::function<void()> callback)
        : start_(start), delay_(delay), callback_(std::move(callback)) {}
    // A cancelled timer is dropped without running. What the callback holds
    // is released now, not when the timer would have been due.
    void cancel() {
      cancelled_ = true;
      std::function<void()> drop = std::move(callback_);
      callback_ = nullptr;
    }
    bool isCancelled() const { return cancelled_; }
    Clock::time_point dueTime() const { return start_ + delay_; }

   private:
    friend class TimerMgr;
    Clock::time_point start_;
    std::chrono::milliseconds delay_;
    std::function<void()> callback_;
    bool cancelled_ = false;
  };
  using TimerPtr = std::shared_ptr<Timer>;

  // `clock` null: the process-wide service.
  explicit TimerMgr(std::shared_ptr<TimerService> clock = nullptr);
  static Ptr Create(std::shared_ptr<TimerService> clock = nullptr) {
    return std::make_shared<TimerMgr>(std::move(clock));
  }

  // Adds a one-shot timer; the returned handle can cancel it.
  TimerPtr addTimer(std::chrono::milliseconds delay, std::function<void()> callback);
  // Runs every due timer, earliest first, removing it from the heap.
  void schedule();
  bool isEmpty() const { return heap_.empty(); }
  // Time until the nearest timer is due: 0 when overdue, max() when empty.
  std::chrono::milliseconds nearLeftTime() const;

 private:
  struct Later {
    bool operator()(const TimerPtr& a, const TimerPtr& b) const { return a->dueTime() > b->dueTime(); }
  };
  std::shared_ptr<TimerService> clock_;
  std::priority_queue<TimerPtr, std::vector<TimerPtr>, Later> heap_;
};

}  // namespace kzu::base
