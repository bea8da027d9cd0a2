// One thread that runs tasks after a delay, earliest due first. Retries of the
// account client wait here instead of blocking an HTTP worker.
//
// Thread safety: schedule() may be called from any thread, including from a
// task. Destroying the runner stops its thread; tasks not yet due are dropped.
// The runner may be destroyed from inside one of its own tasks (the thread then
// finishes on its own once that task returns).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace kzu::account {

class DelayedTaskRunner {
 public:
  DelayedTaskRunner();
  ~DelayedTaskRunner();
  DelayedTaskRunner(const DelayedTaskRunner&) = delete;
  DelayedTaskRunner& operator=(const DelayedTaskRunner&) = delete;

  // Runs `task` on the runner's thread once `delayMs` milliseconds have passed
  // (steady clock). An exception a task throws is caught and reported as
  // "Timer callback exception" on standard output.
  void schedule(int32_t delayMs, std::function<void()> task);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace kzu::account
