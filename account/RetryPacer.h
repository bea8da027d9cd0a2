// How fast the QR login flow may ask the account service again. While the
// service answers, each step goes at its own pace (at once, or the poll
// interval); while it fails, requests start at least a second apart, however
// fast the failures come back, so a service that is down sees one request a
// second and not a hundred. The first answer brings the normal pace back.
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

  // A request of the flow goes out now.
  void sent(Clock::time_point now) {
    lastSent_ = now;
    anySent_ = true;
  }
  // Its reply failed (transport, an error member, a refusing code). True for
  // the first failure after an answer: the one moment worth telling the user.
  bool failed() {
    const bool first = !failing_;
    failing_ = true;
    return first;
  }
  // The service answered as asked.
  void answered() { failing_ = false; }
  bool failing() const { return failing_; }

  // How long to wait before the next request, which the flow would send after
  // `normal` when all is well.
  std::chrono::milliseconds delayBeforeNext(std::chrono::milliseconds normal, Clock::time_point now) const {
    if (!failing_ || !anySent_) return normal;
    const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(lastSent_ + interval_ - now);
    return std::max(normal, due);
  }

 private:
  std::chrono::milliseconds interval_;
  Clock::time_point lastSent_{};
  bool anySent_ = false;
  bool failing_ = false;
};

}  // namespace kzu::account
