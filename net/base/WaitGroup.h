// A counter that threads wait on until it drops to zero (start-up hand-shakes).
// Thread-safe; shared between the starter and the started threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "net/base/NonCopyable.h"

namespace kzu::base {

class WaitGroup : public NonCopyable {
 public:
  using Ptr = std::shared_ptr<WaitGroup>;
  static Ptr Create() { return Ptr(new WaitGroup()); }

  void add(int count = 1);
  // Decreases the counter and wakes every waiter.
  void done();
  // Blocks until the counter is 0.
  void wait();
  // Like wait, but gives up after `timeout`; true when the counter reached 0.
  bool waitFor(std::chrono::milliseconds timeout);

 private:
  WaitGroup() = default;
  std::mutex mutex_;
  std::condition_variable cond_;
  int counter_ = 0;
};

}  // namespace kzu::base
