#include "net/base/WinTimer.h"

#include <chrono>

#include "net/base/NetLog.h"
#include "support/TimerService.h"

namespace kzu::base {

namespace {
// Sweep inert one-shot ids this often, so a session that posts a timer per
// message does not grow the map for ever.
constexpr size_t kSweepEvery = 64;
}  // namespace

WinTimer::WinTimer(std::shared_ptr<TimerService> service) : service_(std::move(service)) {}

WinTimer::~WinTimer() {
  decltype(timers_) timers;
  {
    std::lock_guard lock(mutex_);
    timers.swap(timers_);
  }
  // Cancelled outside our lock: a running callback may still call addTimer,
  // and cancel waits for it.
  const auto& service = service_ ? service_ : TimerService::system();
  for (const auto& item : timers) service->cancel(item.second);
}

int WinTimer::addTimer(int intervalMs, std::function<void()> callback, bool repeat) {
  const auto& service = service_ ? service_ : TimerService::system();
  const auto interval = std::chrono::milliseconds(intervalMs < 0 ? 0 : intervalMs);
  std::lock_guard lock(mutex_);
  const int id = nextId_++;
  if (timers_.size() >= kSweepEvery && timers_.size() % kSweepEvery == 0) dropFinishedLocked();
  // Under our lock, so that the destructor finds every timer it must cancel
  // (adding never waits for a callback).
  const uint64_t serviceId =
      service->add(interval, repeat ? interval : std::chrono::milliseconds(0), [callback = std::move(callback)] {
        if (callback) runIsolated("WinTimer callback", callback);
      });
  timers_.emplace(id, serviceId);
  return id;
}

size_t WinTimer::size() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

void WinTimer::dropFinishedLocked() {
  const auto& service = service_ ? service_ : TimerService::system();
  for (auto it = timers_.begin(); it != timers_.end();)
    it = service->isActive(it->second) ? std::next(it) : timers_.erase(it);
}

}  // namespace kzu::base
