// Time from a start to the Windows client's window, warm (prefix prepared,
// Wine's server running): the box's launcher (PE check, locale, log file,
// watcher) beside `wine client.exe` started by hand with the same prefix and
// locale. The client writes its report right after showing its window; both
// sides wait for that file the same way.
//
//   bench_wine_start [ROUNDS]     (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "game/adapters/ClientWatch.h"
#include "game/adapters/GameLauncher.h"
#include "game/adapters/WineSetup.h"
#include "platform/ChildProcess.h"
#include "platform/Platform.h"
#include "tests/ui/XvfbDisplay.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The error_code overload keeps exists from throwing on a transient file system error.
bool waitFor(const fs::path& file, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    std::error_code ec;
    if (fs::exists(file, ec)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Upper middle for even counts; 0 for no samples.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path client = fs::path(KZU_WINCLIENT_DIR) / "kzu-winclient.exe";
  // A missing Wine or client counts as a skip and exits with 0, not as a failure.
  if (!fs::exists(client) || !fs::exists("/usr/lib/wine/wine64")) {
    std::printf("bench_wine_start: needs 64-bit Wine and the Windows test client; skipped\n");
    return 0;
  }
  // The home path holds a space and non-ASCII text, so both starts run from such a path.
  const fs::path home = fs::temp_directory_path() / ("kzu bench 酒-" + std::to_string(::getpid()));
  fs::create_directories(home / "game");
  setenv("KZU_HOME", home.c_str(), 1);
  // Unset so only the prefix in config applies.
  unsetenv("WINEPREFIX");
  setenv("KZU_WINCLIENT_SECONDS", "1", 1);
  kzu::ui::test::XvfbDisplay display;
  if (!display.ok()) {
    std::printf("bench_wine_start: no Xvfb; skipped\n");
    return 0;
  }
  const fs::path exe = home / "game" / "client.exe";
  fs::copy_file(client, exe);
  const fs::path report = home / "game" / "winclient-report.json";

  GameInterface::LaunchConfig config;
  config.wine = "wine";
  config.winePrefix = home / "wine";
  config.quickExit = 0ms;
  // The plan gives the runner and environment both sides use, and must succeed before the prefix
  // is prepared.
  const auto plan = GameInterface::PlanWineStart(exe, config.wine);
  if (!plan.ok) {
    std::printf("bench_wine_start: %s\n", plan.problem.c_str());
    return 1;
  }
  std::printf("preparing the prefix...\n");
  // Prepared once, outside any timed round.
  const auto prepared = GameInterface::PrepareWinePrefix(plan, config.winePrefix, config.locale, home / "prepare.log");
  if (!prepared.ok) {
    std::printf("bench_wine_start: %s\n", prepared.problem.c_str());
    return 1;
  }

  auto viaBox = [&] {
    fs::remove(report);
    const auto start = Clock::now();
    // -1 marks a failed launch or a report that never came within 120s.
    if (!GameInterface::LaunchGame(exe.string(), {"1|127.0.0.1|7000|bench"}, true, config)) return -1.0;
    if (!waitFor(report, 120s)) return -1.0;
    // Afterwards it waits until no watched clients remain, so the next round starts with none
    // running.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    while (GameInterface::WatchedClients() > 0) std::this_thread::sleep_for(20ms);
    return ms;
  };
  auto byHand = [&] {
    fs::remove(report);
    kzu::platform::StartOptions options;
    options.workingFolder = exe.parent_path();
    // The by-hand start gets the prefix and locale environment plus the plan's own, like the
    // launcher side.
    options.extraEnvironment = GameInterface::WineEnvironment(config.winePrefix, config.locale);
    options.extraEnvironment.insert(options.extraEnvironment.end(), plan.environment.begin(), plan.environment.end());
    const auto start = Clock::now();
    auto child =
        kzu::platform::startChild(plan.runner, {exe.string(), "1|127.0.0.1|7000|bench"}, options, home / "by-hand.log");
    if (!child.ok) return -1.0;
    if (!waitFor(report, 120s)) return -1.0;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Waits up to 60000 ms for the client to exit before the next start.
    kzu::platform::waitChild(child.pid, 60000);
    return ms;
  };

  // The warm-up result is discarded.
  byHand();  // warm: Wine's server up, files in the page cache
  std::vector<double> box, hand;
  for (int i = 0; i < rounds; ++i) {
    // Alternating order so neither side always follows the other.
    if (i % 2 == 0) {
      box.push_back(viaBox());
      hand.push_back(byHand());
    } else {
      hand.push_back(byHand());
      box.push_back(viaBox());
    }
  }
  const double b = median(box), h = median(hand);
  std::printf("warm start to the client's window (median of %d, ms):\n", rounds);
  std::printf("  box launcher      %8.1f\n", b);
  std::printf("  wine client.exe   %8.1f\n", h);
  // A ratio of 0 stands for a non-positive by-hand median.
  std::printf("  ratio box/by hand %8.2f   (goal: 1.10 or less)\n", h > 0 ? b / h : 0.0);
  // Stops the Wine server left running for the benchmark prefix, before that prefix is deleted.
  kzu::platform::runToEnd("/usr/lib/wine/wineserver64", {"-k"}, {{}, {"WINEPREFIX=" + config.winePrefix.string()}},
                          30000);
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
