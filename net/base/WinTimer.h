// One-shot and periodic timers on the timer service (by default the process
// one; a test may hand over a fake one). Callbacks never run on the caller's
// thread of addTimer unless that thread advances a fake clock.
//
// Ids are 1, 2, 3, ... per WinTimer. Callbacks run on the service's one thread,
// one at a time; a callback still takes its own locks, and must not wait for
// another timer's callback.
// Destroying the WinTimer stops every timer, releases their callbacks and waits
// for a callback that is running at that moment (a callback may itself drop
// the last reference; it is then not waited for).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "net/base/NonCopyable.h"

namespace kzu {
class TimerService;
}

namespace kzu::base {

class WinTimer : public NonCopyable {
 public:
  using Ptr = std::shared_ptr<WinTimer>;

  // On the process-wide timer service.
  WinTimer() = default;
  explicit WinTimer(std::shared_ptr<TimerService> service);
  ~WinTimer();

  // Runs `callback` after `intervalMs` (negative counts as 0), and again every
  // `intervalMs` when `repeat` is set and the interval is above 0 (a period of 0
  // runs once, as on the system timer queue). Returns the timer's id.
  // Throws std::runtime_error "Failed to create timer" when the service cannot start.
  int addTimer(int intervalMs, std::function<void()> callback, bool repeat);

  // Timers still known (one-shot timers that have run are dropped now and then).
  size_t size() const;

 private:
  void dropFinishedLocked();

  std::shared_ptr<TimerService> service_;  // null: the process-wide service
  mutable std::mutex mutex_;
  int nextId_ = 1;
  std::unordered_map<int, uint64_t> timers_;  // our id -> the service's id
};

}  // namespace kzu::base
