/*
 * Guards one counter with a mutex: add raises it, done lowers it but never below zero and wakes
 * every waiter, and wait or waitFor sleep until it reads zero.
 */
#include "net/base/WaitGroup.h"

namespace kzu::base {

void WaitGroup::add(int count) {
  std::lock_guard lock(mutex_);
  counter_ += count;
}

void WaitGroup::done() {
  {
    std::lock_guard lock(mutex_);
    if (counter_ > 0) --counter_;
  }
  cond_.notify_all();
}

void WaitGroup::wait() {
  std::unique_lock lock(mutex_);
  cond_.wait(lock, [this] { return counter_ == 0; });
}

bool WaitGroup::waitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cond_.wait_for(lock, timeout, [this] { return counter_ == 0; });
}

}  // namespace kzu::base
