/*
 * Runs a latency round. start packs the targets and callbacks into a shared State and launches up
 * to kParallelZones detached threads. Each thread takes the next unclaimed target through an
 * atomic index until the list runs out or the round is cancelled. The threads hold only the State,
 * and State holds a weak pointer back to the round, so once the last shared_ptr to the round is
 * gone, cancelled() turns true. The last worker to finish calls done, unless the round was
 * cancelled.
 */
#include "ui/pages/ZoneLatency.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "support/Log.h"
#include "ui/pages/ZoneProbe.h"

namespace kzu::ui {
namespace {
// Counts the detached threads of every round. It is raised before each thread starts and lowered
// when that thread's work returns or its creation fails.
std::atomic<int> threadsRunning{0};
}  // namespace

struct LatencyRound::State {
  std::vector<LatencyTarget> targets;
  int timeoutMs = 0;
  Figure figure;
  std::function<void()> done;
  std::atomic<std::size_t> next{0};
  std::atomic<int> workers{0};
  std::weak_ptr<LatencyRound> owner;

  bool cancelled() const {
    auto round = owner.lock();
    return !round || round->cancelled_;
  }

  void work() {
    while (!cancelled()) {
      // The atomic post-increment gives each index to exactly one worker; a worker that draws an
      // index past the end stops.
      const std::size_t at = next++;
      if (at >= targets.size()) break;
      const LatencyTarget& target = targets[at];
      const double ms = measureZoneLatency(target.host, target.port, timeoutMs);
      if (!cancelled() && figure) figure(target, ms);
    }
    // Only the worker that brings the count to zero can call done, so done runs at most once per
    // round.
    if (--workers == 0 && !cancelled() && done) done();
  }
};

std::shared_ptr<LatencyRound> LatencyRound::start(std::vector<LatencyTarget> targets, int timeoutMs, Figure figure,
                                                  std::function<void()> done) {
  auto round = std::make_shared<LatencyRound>();
  auto state = std::make_shared<State>();
  state->targets = std::move(targets);
  state->timeoutMs = timeoutMs;
  state->figure = std::move(figure);
  state->done = std::move(done);
  state->owner = round;
  round->state_ = state;
  // For example, 3 targets give 3 threads and 20 targets give 8.
  const int count = static_cast<int>(std::min<std::size_t>(kParallelZones, state->targets.size()));
  // With no targets, done runs at once on the caller's thread rather than on a round thread.
  if (count == 0) {
    if (state->done) state->done();
    return round;
  }
  // This is set before any thread starts, so a worker that finishes early cannot reach zero while
  // other workers are still to be launched.
  state->workers = count;
  for (int i = 0; i < count; ++i) {
    ++threadsRunning;
    try {
      // The threads hold the state, not the round: dropping the round cancels it.
      std::thread([state] {
        state->work();
        --threadsRunning;
      }).detach();
    } catch (const std::exception& e) {
      --threadsRunning;
      kzu::log::warn("ui", "[ZONE] no thread for the latency measure: {}", e.what());
      if (--state->workers == 0 && state->done) state->done();
    }
  }
  return round;
}

int LatencyRound::runningThreads() { return threadsRunning.load(); }

}  // namespace kzu::ui
