// How long to wait before asking a failing service again: `first` after the
// first failure, twice as long after each further one, never more than `most`;
// an answer starts over. Between answers the caller keeps its own rhythm.
//
// A plain policy: the caller passes the time in ms, so tests drive it with a
// made-up clock. Not thread-safe; the owner guards it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kzu {

class RetryBackoff {
 public:
  explicit RetryBackoff(std::int64_t firstMs = 2000, std::int64_t mostMs = 180000)
      : firstMs_(firstMs), mostMs_(std::max(firstMs, mostMs)) {}

  // A try failed at `nowMs`: the next one waits the current pause, which then grows.
  void failed(std::int64_t nowMs) {
    pauseMs_ = pauseMs_ == 0 ? firstMs_ : std::min(mostMs_, pauseMs_ * 2);
    nextMs_ = nowMs + pauseMs_;
  }
  void answered() {
    pauseMs_ = 0;
    nextMs_ = 0;
  }
  bool may_try(std::int64_t nowMs) const { return pauseMs_ == 0 || nowMs >= nextMs_; }
  // The pause after the latest failure; 0 while the service answers.
  std::int64_t pause_ms() const { return pauseMs_; }

 private:
  std::int64_t firstMs_;
  std::int64_t mostMs_;
  std::int64_t pauseMs_ = 0;
  std::int64_t nextMs_ = 0;
};

}  // namespace kzu
