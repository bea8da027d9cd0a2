// Runs tasks after a delay on the timer service (the process one by default),
// earliest due first. Retries of the account client wait here instead of
// blocking an HTTP worker.
//
// Thread safety: schedule() may be called from any thread, including from a
// task. Tasks run on the service's thread (or in a fake clock's advance()),
// one at a time. Destroying the runner drops the tasks not yet due and waits
// for one that is running on another thread. The runner may be destroyed from
// inside one of its own tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kzu {
class TimerService;
}

namespace kzu::account {

class DelayedTaskRunner {
 public:
  // `service` null: the process-wide timer service.
  explicit DelayedTaskRunner(std::shared_ptr<TimerService> service = nullptr);
  ~DelayedTaskRunner();
  DelayedTaskRunner(const DelayedTaskRunner&) = delete;
  DelayedTaskRunner& operator=(const DelayedTaskRunner&) = delete;

  // Runs `task` once `delayMs` milliseconds have passed (negative counts as 0).
  // An exception a task throws is caught and reported as
  // "Timer callback exception" on standard output.
  void schedule(int32_t delayMs, std::function<void()> task);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kzu::account
