#include "account/DelayedTaskRunner.h"

#include <chrono>
#include <map>
#include <mutex>

#include "support/Log.h"
#include "support/TimerService.h"

namespace kzu::account {

struct DelayedTaskRunner::State {
  std::shared_ptr<TimerService> service;
  std::mutex mutex;
  // Tasks not yet started: our number -> the service's timer.
  std::map<uint64_t, TimerService::TimerId> pending;
  uint64_t nextTask = 0;
  bool stopping = false;
};

DelayedTaskRunner::DelayedTaskRunner(std::shared_ptr<TimerService> service) : state_(std::make_shared<State>()) {
  state_->service = service ? std::move(service) : TimerService::system();
}

DelayedTaskRunner::~DelayedTaskRunner() {
  std::map<uint64_t, TimerService::TimerId> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->pending);
  }
  // Outside our lock: a dropped task may own objects whose destructors
  // schedule again, and a running one may be about to take the lock.
  for (const auto& item : dropped) state_->service->cancel(item.second);
}

void DelayedTaskRunner::schedule(int32_t delayMs, std::function<void()> task) {
  // Once the task is queued it may run and destroy this runner before we
  // return, so nothing below may touch a member: hold the state.
  const std::shared_ptr<State> state = state_;
  std::lock_guard lock(state->mutex);
  if (state->stopping) return;
  const uint64_t number = state->nextTask++;
  // Added under our lock: the task takes it first, so it finds its entry
  // in `pending` even when it is due at once.
  const auto timer =
      state->service->add(std::chrono::milliseconds(delayMs < 0 ? 0 : delayMs), std::chrono::milliseconds(0),
                          [weak = std::weak_ptr<State>(state), number, task = std::move(task)] {
                            if (auto state = weak.lock()) {
                              std::lock_guard lock(state->mutex);
                              state->pending.erase(number);
                            }
                            try {
                              task();
                            } catch (...) {
                              kzu::log::error("account", "Timer callback exception");
                            }
                          });
  state->pending.emplace(number, timer);
}

}  // namespace kzu::account
