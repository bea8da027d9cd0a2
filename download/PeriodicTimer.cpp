#include "PeriodicTimer.h"

namespace dl {

PeriodicTimer::PeriodicTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
  thread_ = std::thread([this, interval, tick = std::move(tick)] {
    std::unique_lock lock(mutex_);
    auto next = std::chrono::steady_clock::now() + interval;
    while (!cv_.wait_until(lock, next, [this] { return stopped_; })) {
      lock.unlock();
      tick();
      lock.lock();
      next += interval;
    }
  });
}

PeriodicTimer::~PeriodicTimer() { stop(); }

void PeriodicTimer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace dl
