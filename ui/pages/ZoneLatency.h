// Measures the connect time of many zones at once: a round takes the zones of
// one server list, at most kParallelZones on threads of their own, and reports
// each zone's figure as it is known. A round that is cancelled takes no new
// zone and reports nothing more; a connect under way ends by its deadline.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kzu::ui {

struct LatencyTarget {
  int group = 0;
  int server = 0;
  std::string host;
  std::uint16_t port = 0;
};

class LatencyRound {
 public:
  static constexpr int kParallelZones = 8;

  // `figure` gets the zone and its median connect time in milliseconds
  // (negative: no answer); `done` is called once after the last zone. Both run
  // on the round's threads.
  using Figure = std::function<void(const LatencyTarget&, double ms)>;
  static std::shared_ptr<LatencyRound> start(std::vector<LatencyTarget> targets, int timeoutMs, Figure figure,
                                             std::function<void()> done);
  void cancel() { cancelled_ = true; }
  // Threads of all rounds still running (tests wait on it).
  static int runningThreads();

  struct State;

 private:
  std::atomic<bool> cancelled_{false};
  friend struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kzu::ui
