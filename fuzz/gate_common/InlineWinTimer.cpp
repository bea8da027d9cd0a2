// The timer the gate fuzzers link instead of the networking core's pool: a
// one-shot callback runs at once on the caller's thread.
#include "net/base/WinTimer.h"

namespace kzu::base {

WinTimer::~WinTimer() = default;

int WinTimer::addTimer(int, std::function<void()> callback, bool) {
  int id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = nextId_++;
  }
  if (callback) callback();
  return id;
}

size_t WinTimer::size() const { return 0; }

}  // namespace kzu::base
