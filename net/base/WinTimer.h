// One-shot and periodic timers whose callbacks run on a small process-wide pool
// of timer threads (never on the caller's thread).
//
// Ids are 1, 2, 3, ... per WinTimer. Callbacks of different timers may run at the
// same time on different threads, so a callback takes its own locks.
// Destroying the WinTimer stops every timer and waits for callbacks that are
// running at that moment (a callback may itself drop the last reference).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "NonCopyable.h"

namespace kzu::base {

namespace detail {
struct TimerEntry;
}

class WinTimer : public NonCopyable {
 public:
  using Ptr = std::shared_ptr<WinTimer>;

  WinTimer() = default;
  ~WinTimer();

  // Runs `callback` after `intervalMs` (negative counts as 0), and again every
  // `intervalMs` when `repeat` is set and the interval is above 0 (a period of 0
  // runs once, as on the system timer queue). Returns the timer's id.
  // Throws std::runtime_error "Failed to create timer" when the pool cannot start.
  int addTimer(int intervalMs, std::function<void()> callback, bool repeat);

  // Timers still known (one-shot timers that have run are dropped now and then).
  size_t size() const;

 private:
  void dropFinishedLocked();

  mutable std::mutex mutex_;
  int nextId_ = 1;
  std::unordered_map<int, std::shared_ptr<detail::TimerEntry>> timers_;
};

}  // namespace kzu::base
