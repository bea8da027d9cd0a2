// The box's one timer service: one-shot and periodic callbacks, all run by a
// single thread, and a clock that tests can replace with one they advance.
//
// Two kinds of service:
//   - TimerService::system(): the process-wide service on the steady clock. Its
//     one thread (started on first use, never stopped) runs every callback.
//   - TimerService::createFake(): a clock that stands still until a test calls
//     advance(); advance() runs what falls due, in due order, on the calling
//     thread, and returns when nothing due is left. No thread of its own.
// Code that keeps time takes a service (the system one by default) and reads
// the time from it, so a test hands it a fake one and never sleeps.
//
// Thread rules:
//   - add(), cancel(), now(), activeCount() may be called from any thread,
//     including from inside a callback.
//   - Callbacks run one at a time (on the service thread, or on the thread in
//     advance()). A callback that waits for another timer's callback waits for
//     ever: hand long work to a thread of its own.
//   - cancel(id) returns only when the callback is not running and never will
//     again, and it releases the callback (what it captured) before returning.
//     Called from inside that callback itself it does not wait; the callback is
//     released as soon as it returns.
//   - A one-shot callback is released as soon as it has run.
//   - Do not cancel a timer from a thread that its running callback waits for
//     (the callback would wait for the thread, the thread for the callback).
//   - A callback that throws is logged on standard error and the service goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kzu {

class TimerService {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Callback = std::function<void()>;
  using TimerId = uint64_t;  // never 0

  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;
  ~TimerService();

  // The process-wide service (steady clock, one thread). Never destroyed, so
  // timers may still be cancelled from static destructors at exit.
  static const std::shared_ptr<TimerService>& system();
  // A service on a clock that only advance() moves (for tests).
  static std::shared_ptr<TimerService> createFake();

  bool isFake() const { return fake_; }
  TimePoint now() const;

  // Runs `callback` once `delay` has passed (negative counts as 0), then every
  // `period` when `period` is above 0. A periodic timer keeps its rate, but one
  // that fell behind runs once, not a burst to catch up.
  // Throws std::runtime_error "Failed to create timer" when the thread cannot start.
  TimerId add(std::chrono::milliseconds delay, std::chrono::milliseconds period, Callback callback);
  // Stops the timer (see the thread rules). False when it was unknown, or was
  // a one-shot that has already run.
  bool cancel(TimerId id);
  // Whether the timer is still to run (or running): not finished, not cancelled.
  bool isActive(TimerId id) const;
  // Timers added and neither finished nor cancelled.
  size_t activeCount() const;

  // Fake clock only (std::logic_error otherwise): moves the clock forward by
  // `by`, stepping to each due time in turn and running what is due there.
  // Callbacks may add timers; those due within the step run in it too.
  // advance(0ms) runs what is due now. Not from inside a callback.
  void advance(std::chrono::milliseconds by);

 private:
  struct Entry {
    Callback callback;
    std::chrono::milliseconds period{0};
    TimePoint due;
    uint64_t armed = 0;  // sequence of the heap item that is current for it
    bool running = false;
    bool cancelled = false;
    bool releaseAfterRun = false;  // cancelled from inside its own callback
    std::thread::id runner;
  };
  struct Due {
    TimePoint when;
    uint64_t sequence;
    TimerId id;
    bool operator>(const Due& other) const {
      return when != other.when ? when > other.when : sequence > other.sequence;
    }
  };

  explicit TimerService(bool fake);
  void startThreadLocked();
  void threadMain();
  // The entry of the earliest heap item still current, dropping stale items.
  std::shared_ptr<Entry> earliestLocked(TimerId* id);
  // Runs that entry with the lock released; called with `lock` held.
  void runLocked(std::unique_lock<std::mutex>& lock, TimerId id, std::shared_ptr<Entry> entry);
  void pushLocked(TimerId id, Entry& entry);

  const bool fake_;
  std::atomic<int64_t> fakeNow_{0};  // nanoseconds since the fake clock's start
  mutable std::mutex mutex_;
  std::mutex advanceMutex_;          // one advance() at a time
  std::condition_variable changed_;  // wakes the service thread
  std::condition_variable idle_;     // a callback returned
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> heap_;
  std::unordered_map<TimerId, std::shared_ptr<Entry>> entries_;
  TimerId nextId_ = 1;
  uint64_t sequence_ = 0;
  bool threadStarted_ = false;
};

}  // namespace kzu
