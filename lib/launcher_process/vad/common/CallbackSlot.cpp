/*
 * Keeps the ICallback target behind one mutex and tracks every running notification in a list,
 * each entry tagged with its thread and a rising order number. Invoke adds its entry before
 * calling out, and a guard's destructor removes it and wakes idle_. Set and ClearIf change the
 * target and then wait until every notification numbered below the cutoff has finished, unless the
 * caller is itself inside a notification.
 */
#include "lib/launcher_process/vad/common/CallbackSlot.h"

#include <algorithm>

namespace kzu::gate {

void CallbackSlot::WaitForNotificationsLocked(std::unique_lock<std::mutex>& lock) {
  const auto self = std::this_thread::get_id();
  // A thread inside a notification returns at once, because its own entry is removed only after
  // this call returns, so waiting here would never end.
  if (std::any_of(running_.begin(), running_.end(), [&](const Running& r) { return r.thread == self; })) return;
  // Only those that began with an older target; new ones may keep starting
  // with a new target without holding this caller up.
  const uint64_t cutoff = nextOrder_;
  idle_.wait(lock, [&] {
    return std::none_of(running_.begin(), running_.end(), [&](const Running& r) { return r.order < cutoff; });
  });
}

void CallbackSlot::Set(GameInterface::ICallback* target) {
  std::unique_lock<std::mutex> lock(mutex_);
  target_ = target;
  WaitForNotificationsLocked(lock);
}

void CallbackSlot::ClearIf(GameInterface::ICallback* expected) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (target_ != expected) return;
  target_ = nullptr;
  WaitForNotificationsLocked(lock);
}

GameInterface::ICallback* CallbackSlot::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return target_;
}

bool CallbackSlot::Invoke(const std::function<void(GameInterface::ICallback&)>& notify) {
  GameInterface::ICallback* target;
  std::list<Running>::iterator mine;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!target_) return false;
    target = target_;
    // The order is taken under the same lock that publishes target_, so any Invoke that reads the
    // new target gets an order at or above the cutoff and is not waited for.
    mine = running_.insert(running_.end(), Running{std::this_thread::get_id(), nextOrder_++});
  }
  // Erasing and notifying in a destructor means the entry goes away and waiters wake even when
  // notify throws.
  struct Done {
    CallbackSlot& slot;
    std::list<Running>::iterator mine;
    ~Done() {
      {
        std::lock_guard<std::mutex> lock(slot.mutex_);
        slot.running_.erase(mine);
      }
      slot.idle_.notify_all();
    }
  } done{*this, mine};
  notify(*target);
  return true;
}

}  // namespace kzu::gate
