// Calls a function every interval on the timer service (the process one by
// default) until stopped. The first call comes one interval after construction.
//
// Ticks run on the service's thread (or in a fake clock's advance()), one at a
// time, never two of the same timer at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace kzu {
class TimerService;
}

namespace dl {

class PeriodicTimer {
 public:
  // `service` null: the process-wide timer service.
  PeriodicTimer(std::chrono::milliseconds interval, std::function<void()> tick,
                std::shared_ptr<kzu::TimerService> service = nullptr);
  // Stops.
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;
  // No tick starts after this returns, and the tick function is released.
  // Idempotent; from inside a tick it does not wait for that tick.
  void stop();

 private:
  std::shared_ptr<kzu::TimerService> service_;
  uint64_t timer_ = 0;
};

}  // namespace dl
