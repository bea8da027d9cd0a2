// How fast the QR login flow may ask the account service again. While the
// service answers, each step goes at its own pace (at once, or the poll
// interval); while it fails, the next request waits at least a second after
// the failed reply, however fast the failures come back, so a service that is
// down sees at most one request a second and not a hundred. The first answer
// brings the normal pace back.
//
// A plain policy: the caller passes the time, so tests drive it with a made-up
// clock. Not thread-safe; the owner guards it.
#pragma once

#include <algorithm>
#include <chrono>

namespace kzu::account {

class RetryPacer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RetryPacer(std::chrono::milliseconds failingInterval = std::chrono::seconds(1))
      : interval_(failingInterval) {}

  // A reply failed (transport, an error member, a refusing code) at `now`.
  // True for the first failure after an answer: the one moment worth telling
  // the user.
  bool failed(Clock::time_point now) {
    const bool first = !failing_;
    failing_ = true;
    lastFailure_ = now;
    return first;
  }
  // The service answered as asked.
  void answered() { failing_ = false; }
  bool failing() const { return failing_; }

  // How long to wait before the next request, which the flow would send after
  // `normal` when all is well. Counted from the failed reply, not from when the
  // request was queued: the gap the service sees is never shorter.
  std::chrono::milliseconds delayBeforeNext(std::chrono::milliseconds normal, Clock::time_point now) const {
    if (!failing_) return normal;
    const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(lastFailure_ + interval_ - now);
    return std::max(normal, due);
  }

 private:
  std::chrono::milliseconds interval_;
  Clock::time_point lastFailure_{};
  bool failing_ = false;
};

}  // namespace kzu::account
