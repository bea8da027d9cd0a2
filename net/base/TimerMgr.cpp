#include "net/base/TimerMgr.h"

#include "net/base/NetLog.h"
#include "support/TimerService.h"

namespace kzu::base {

TimerMgr::TimerMgr(std::shared_ptr<TimerService> clock) : clock_(clock ? std::move(clock) : TimerService::system()) {}

TimerMgr::TimerPtr TimerMgr::addTimer(std::chrono::milliseconds delay, std::function<void()> callback) {
  auto timer = std::make_shared<Timer>(clock_->now(), delay, std::move(callback));
  heap_.push(timer);
  return timer;
}

void TimerMgr::schedule() {
  auto now = clock_->now();
  while (!heap_.empty() && heap_.top()->dueTime() <= now) {
    TimerPtr timer = heap_.top();
    heap_.pop();
    // A callback may add timers; it runs after the pop so the heap stays sound.
    if (!timer->cancelled_ && timer->callback_) {
      auto callback = std::move(timer->callback_);
      timer->callback_ = nullptr;
      runIsolated("loop timer", callback);
    }
  }
}

std::chrono::milliseconds TimerMgr::nearLeftTime() const {
  if (heap_.empty()) return std::chrono::milliseconds::max();
  auto left = heap_.top()->dueTime() - clock_->now();
  if (left <= Clock::duration::zero()) return std::chrono::milliseconds(0);
  // Round up so a loop waiting this long never wakes just before the due time.
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

}  // namespace kzu::base
