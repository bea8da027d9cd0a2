// Where an adapter keeps its ICallback target, with one promise: once Set
// has returned, no notification with the previous target runs any more, so
// the caller may destroy it.
//
// Rules for callers and for ICallback implementers:
//  - Outside a notification, Set waits for every notification in flight.
//    A notification must therefore never wait for the thread that calls
//    SetCallback (the UI thread): it posts its work there and returns.
//    Waiting on it would leave the two threads waiting for each other.
//  - Inside a notification (on the thread running it), Set changes the
//    target at once and does not wait: it cannot wait for the notification
//    it is called from. Notifications on other threads may then still be
//    finishing; whoever destroys the target calls Set from outside.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "lib/launcher_process/vad/common/GateCallback.h"

namespace kzu::gate {

class CallbackSlot {
 public:
  void Set(GameInterface::ICallback* target);
  // Clears the slot only when it still holds `expected` (waits like Set).
  void ClearIf(GameInterface::ICallback* expected);
  GameInterface::ICallback* Get() const;
  // Runs `notify` with the target when one is set; false when none is.
  bool Invoke(const std::function<void(GameInterface::ICallback&)>& notify);

 private:
  struct Running {
    std::thread::id thread;
    uint64_t order;  // notifications that began before a Set have a lower one
  };
  void WaitForNotificationsLocked(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  GameInterface::ICallback* target_ = nullptr;
  std::list<Running> running_;  // one entry per notification in flight
  uint64_t nextOrder_ = 0;
};

}  // namespace kzu::gate
