// Start-up of the box beside a bare WebKitGTK program showing the same page:
// time from process start to the main page's document ready, and resident
// memory (the program and its web engine processes) right after it.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform.h"
#include "XvfbDisplay.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Sample {
  double startMs = 0;
  double rssMiB = 0;
};

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// VmRSS of the process and every descendant, in KiB.
long treeRssKiB(int root) {
  std::map<int, int> parent;
  std::map<int, long> rss;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::istringstream status(readAll(entry.path() / "status"));
    std::string line;
    int pid = std::stoi(name);
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) == 0) parent[pid] = std::stoi(line.substr(5));
      if (line.rfind("VmRSS:", 0) == 0) rss[pid] = std::stol(line.substr(6));
    }
  }
  long total = 0;
  for (const auto& [pid, kib] : rss) {
    for (int p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        total += kib;
        break;
      }
    }
  }
  return total;
}

Sample measure(const fs::path& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::function<bool()>& ready, const std::function<void(int)>& stop) {
  Sample sample;
  auto start = Clock::now();
  auto started = kzu::platform::startProcess(exe, args, {{}, env});
  if (!started.ok) return sample;
  if (waitFor(ready, std::chrono::seconds(60))) {
    sample.startMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the page settle
    sample.rssMiB = treeRssKiB(started.pid) / 1024.0;
  }
  stop(started.pid);
  waitFor([&] { return !kzu::platform::isProcessAlive(started.pid); }, std::chrono::seconds(20));
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  kzu::ui::test::XvfbDisplay display;
  if (!display.ok()) {
    std::fprintf(stderr, "bench_ui_start: Xvfb did not start\n");
    return 1;
  }
  const fs::path work = fs::temp_directory_path() / ("kzu-bench-ui-" + std::to_string(kzu::platform::currentProcessId()));
  const fs::path home = work / "kzu游戏盒子";
  const fs::path automation = work / "auto";
  for (const fs::path& dir : {home, automation, work / "user", work / "run", work / "cache"}) fs::create_directories(dir);
  fs::copy_file(fs::path(KZU_BUILD_DIR) / "main/kzu", home / "kzu");
  const fs::path page = fs::path(KZU_SOURCE_DIR) / "html/box_interface.html";
  const fs::path marker = work / "bare-ready";
  const std::vector<std::string> env = {"DISPLAY=" + display.display(), "HOME=" + (work / "user").string(),
                                        "XDG_RUNTIME_DIR=" + (work / "run").string(),
                                        "XDG_CACHE_HOME=" + (work / "cache").string(), "KZU_HOME=" + home.string(),
                                        "KZU_AUTOMATION=" + automation.string()};

  int quitCount = 0;
  auto runBox = [&] {
    fs::remove(automation / "events.log");
    return measure(home / "kzu", {}, env,
                   [&] { return readAll(automation / "events.log").find("document-ready BoxMain") != std::string::npos; },
                   [&](int) {
                     std::ofstream(automation / ("quit" + std::to_string(++quitCount) + ".cmd")) << "quit\n";
                   });
  };
  auto runBare = [&] {
    fs::remove(marker);
    return measure(fs::path(KZU_BUILD_DIR) / "bench/ui_start/bare_view", {"file://" + page.string(), marker.string()},
                   env, [&] { return fs::exists(marker); }, [](int pid) { kill(pid, SIGTERM); });
  };

  runBox();  // first start: writes box.res and unpacks the module; warms both
  runBare();
  std::vector<double> boxMs, bareMs, boxMiB, bareMiB;
  for (int i = 0; i < rounds; ++i) {
    Sample box = runBox();
    Sample bare = runBare();
    boxMs.push_back(box.startMs);
    bareMs.push_back(bare.startMs);
    boxMiB.push_back(box.rssMiB);
    bareMiB.push_back(bare.rssMiB);
  }
  double t1 = median(boxMs), t0 = median(bareMs), m1 = median(boxMiB), m0 = median(bareMiB);
  std::printf("ui_start (median of %d rounds, Xvfb)\n", rounds);
  std::printf("  start to document ready: kzu %.0f ms, bare WebKitGTK %.0f ms, ratio %.2f (goal <= 1.2)\n", t1, t0,
              t0 > 0 ? t1 / t0 : 0.0);
  std::printf("  resident memory after it: kzu %.1f MiB, bare WebKitGTK %.1f MiB, ratio %.2f (goal <= 1.2)\n", m1, m0,
              m0 > 0 ? m1 / m0 : 0.0);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
