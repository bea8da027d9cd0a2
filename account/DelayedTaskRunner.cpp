#include "DelayedTaskRunner.h"

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <queue>
#include <vector>

namespace kzu::account {

using Clock = std::chrono::steady_clock;

struct DelayedTaskRunner::State {
  struct Task {
    Clock::time_point due;
    uint64_t order;  // keeps tasks with the same due time in schedule order
    std::function<void()> run;
  };
  struct Later {
    bool operator()(const Task& a, const Task& b) const {
      return a.due != b.due ? a.due > b.due : a.order > b.order;
    }
  };

  std::mutex mutex;
  std::condition_variable wake;
  std::priority_queue<Task, std::vector<Task>, Later> tasks;
  uint64_t nextOrder = 0;
  bool stopping = false;

  // The thread owns a reference to the state, so a runner destroyed from one of
  // its own tasks leaves the thread a valid state to finish with.
  static void loop(const std::shared_ptr<State>& self) {
    std::unique_lock lock(self->mutex);
    while (!self->stopping) {
      if (self->tasks.empty()) {
        self->wake.wait(lock);
        continue;
      }
      if (self->tasks.top().due > Clock::now()) {
        // A copy: wait_until reads the time again after waking, when a push
        // from another thread may have moved the queue's storage.
        const Clock::time_point wakeAt = self->tasks.top().due;
        self->wake.wait_until(lock, wakeAt);
        continue;
      }
      // One task at a time, so a task that ends the runner stops the rest.
      std::function<void()> task = std::move(const_cast<Task&>(self->tasks.top()).run);
      self->tasks.pop();
      lock.unlock();
      try {
        task();
      } catch (...) {
        std::cout << "Timer callback exception" << std::endl;
      }
      // The task may own the last reference to something whose destructor
      // schedules again: release it before taking the lock.
      task = nullptr;
      lock.lock();
    }
  }
};

DelayedTaskRunner::DelayedTaskRunner() : state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_] { State::loop(state); });
}

DelayedTaskRunner::~DelayedTaskRunner() {
  std::priority_queue<State::Task, std::vector<State::Task>, State::Later> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->tasks);
  }
  state_->wake.notify_all();
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
  // `dropped` goes here, outside the lock: its tasks may own objects whose
  // destructors schedule again.
}

void DelayedTaskRunner::schedule(int32_t delayMs, std::function<void()> task) {
  // Once the task is queued it may run and destroy this runner before we
  // return, so nothing below the push may touch a member: hold the state.
  const std::shared_ptr<State> state = state_;
  {
    std::lock_guard lock(state->mutex);
    if (state->stopping) return;
    const auto due = Clock::now() + std::chrono::milliseconds(delayMs < 0 ? 0 : delayMs);
    state->tasks.push({due, state->nextOrder++, std::move(task)});
  }
  state->wake.notify_one();
}

}  // namespace kzu::account
