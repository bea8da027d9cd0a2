#include "download/PeriodicTimer.h"

#include "support/TimerService.h"

namespace dl {

PeriodicTimer::PeriodicTimer(std::chrono::milliseconds interval, std::function<void()> tick,
                             std::shared_ptr<kzu::TimerService> service)
    : service_(service ? std::move(service) : kzu::TimerService::system()) {
  // A period of 0 would run once; a periodic timer keeps ticking.
  if (interval.count() <= 0) interval = std::chrono::milliseconds(1);
  timer_ = service_->add(interval, interval, std::move(tick));
}

PeriodicTimer::~PeriodicTimer() { stop(); }

void PeriodicTimer::stop() {
  if (timer_ != 0) service_->cancel(timer_);
}

}  // namespace dl
