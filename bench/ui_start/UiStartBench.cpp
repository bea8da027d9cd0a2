// The box in the demo world beside a bare WebKitGTK program showing the same
// HTML: time from process start to the main page showing the welcome list,
// resident memory when idle (the program and its web engine processes), and
// the CPU all those processes use while the main page sits idle with a game
// chosen.
//
//   bench_ui_start [ROUNDS] [IDLE_SECONDS]     (defaults 5 and 60)
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "platform/Platform.h"
#include "tests/ui/XvfbDisplay.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// A file that cannot be opened gives an empty string rather than an error, so callers can poll
// files that may not exist yet, such as the access log or world.env.
std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Truncates any existing file; binary mode writes the text byte for byte.
void writeAll(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Checks the condition, then sleeps one step, until it holds or the deadline passes; a false
// result means timeout. With 10s and 2ms steps that is at most about 5000 checks.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             std::chrono::milliseconds step = 5ms) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(step);
  }
  return false;
}

// Parent pid, resident memory in KiB as /proc reports it, and CPU time in clock ticks.
struct ProcessFacts {
  int parent = 0;
  long rssKiB = 0;
  long long ticks = 0;  // user + system CPU time
};

// Every process of the system, for walking one program's tree.
std::map<int, ProcessFacts> processTable() {
  std::map<int, ProcessFacts> table;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Only all-digit names under /proc are processes; entries such as "self" are skipped.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    ProcessFacts facts;
    std::istringstream status(readAll(entry.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      // Both values follow a fixed prefix; stoi and stol skip the leading whitespace. A process
      // without a VmRSS line keeps 0 memory.
      if (line.rfind("PPid:", 0) == 0) facts.parent = std::stoi(line.substr(5));
      if (line.rfind("VmRSS:", 0) == 0) facts.rssKiB = std::stol(line.substr(6));
    }
    std::string stat = readAll(entry.path() / "stat");
    // The command name sits in parentheses and may itself contain spaces or ')', so fields are
    // counted from the last ')'.
    auto close = stat.rfind(')');
    if (close != std::string::npos) {
      // Skipping ") " starts at the state field, so indices 11 and 12 of the 13 gathered are the
      // user and system times.
      std::istringstream fields(stat.substr(close + 2));
      std::string field;
      std::vector<std::string> f;
      while (fields >> field && f.size() < 13) f.push_back(field);
      if (f.size() == 13) facts.ticks = std::stoll(f[11]) + std::stoll(f[12]);
    }
    // A process that exits while being read leaves empty text and is stored with zero facts and
    // parent 0.
    table[std::stoi(name)] = facts;
  }
  return table;
}

// Sums over the process and its descendants.
ProcessFacts treeFacts(int root) {
  // One snapshot serves every lookup, so the tree is judged at a single moment.
  auto table = processTable();
  ProcessFacts total;
  for (const auto& [pid, facts] : table) {
    // Each pid climbs its parent chain until it meets the root, reaches pid 1, or hits an unknown
    // parent (0). Example: root 100, pid 300 with parent 200 whose parent is 100 is counted; the
    // root counts itself on the first check.
    for (int p = pid; p > 1;) {
      if (p == root) {
        total.rssKiB += facts.rssKiB;
        total.ticks += facts.ticks;
        break;
      }
      auto it = table.find(p);
      p = it == table.end() ? 0 : it->second.parent;
    }
  }
  return total;
}

// fork + exec with the parent-death signal: nothing outlives the benchmark.
int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& output) {
  // Taken before fork so the child can tell whether it was orphaned before the death signal took
  // hold.
  const int parent = getpid();
  int pid = fork();
  // The parent gets the child's pid, or -1 if fork failed.
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent died between fork and prctl, no signal will ever come, so the child exits at
  // once.
  if (getppid() != parent) _exit(127);
  // putenv keeps the string's pointer; the strings live in the child's copy of the caller's vector
  // until execv replaces the image.
  for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
  // Output is appended, so an existing file keeps its old content; stderr goes to the same file.
  if (std::freopen(output.c_str(), "a", stdout) == nullptr) _exit(127);
  dup2(STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execv does no PATH search, so argv[0] must be a full path; exit code 127 marks a failed exec.
  execv(args[0], args.data());
  _exit(127);
}

// SIGTERM first, reaping for up to 20s, then SIGKILL; pid 0 or -1 from a failed spawn is ignored.
void stopChild(int pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!waitFor([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 20s, 20ms)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// The demo world of scripts/demo-world, up for one part of the benchmark.
struct World {
  // Runs the demo-world script and waits up to 60s for its world.env; if it never appears, values
  // stays empty and callers check for the keys they need.
  World(const fs::path& folder, const fs::path& home, const std::vector<std::string>& env) {
    pid = spawn({std::string(KZU_SOURCE_DIR) + "/scripts/demo-world", KZU_BUILD_DIR, folder.string(), home.string()},
                env, folder.string() + ".log");
    waitFor([&] { return fs::exists(folder / "world.env"); }, 60s, 20ms);
    std::istringstream lines(readAll(folder / "world.env"));
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      // Splits at the first '=', so values may themselves contain '='.
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  // The world stops when the object leaves scope, including on early returns from main.
  ~World() { stopChild(pid); }
  int pid = 0;
  std::map<std::string, std::string> values;
};

// Zeros remain when the program did not become ready within its 60s.
struct Sample {
  double startMs = 0;
  double rssMiB = 0;
};

// Takes a copy to sort; for an even count it picks the upper middle, e.g. {1,2,3,4} gives 3; empty
// gives 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

// CPU of a process tree over `seconds`, in percent of one core.
double idleCpuPercent(int pid, int seconds) {
  // Ticks per second, the unit of the stat CPU times.
  const long hz = sysconf(_SC_CLK_TCK);
  const long long before = treeFacts(pid).ticks;
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long long after = treeFacts(pid).ticks;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // Divides by the measured time, since reading /proc adds to the sleep. Example: 60 ticks at hz
  // 100 over 60 s gives 100*60/100/60 = 1 %.
  return 100.0 * static_cast<double>(after - before) / static_cast<double>(hz) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric or negative argument becomes at least 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
  kzu::ui::test::XvfbDisplay display;
  if (!display.ok()) {
    std::fprintf(stderr, "bench_ui_start: Xvfb did not start\n");
    return 1;
  }
  // The pid in the name keeps concurrent runs apart.
  const fs::path work = fs::temp_directory_path() / ("kzu-bench-ui-" + std::to_string(getpid()));
  const fs::path home = work / "kzu游戏盒子";
  const fs::path automation = work / "auto";
  for (const fs::path& dir : {home, automation, work / "user", work / "run", work / "cache"})
    fs::create_directories(dir);
  // The fresh folder means copy_file finds no existing target to refuse.
  fs::copy_file(fs::path(KZU_BUILD_DIR) / "main/kzu", home / "kzu");
  const std::vector<std::string> env = {"DISPLAY=" + display.display(), "HOME=" + (work / "user").string(),
                                        "XDG_RUNTIME_DIR=" + (work / "run").string(),
                                        "XDG_CACHE_HOME=" + (work / "cache").string(), "KZU_HOME=" + home.string()};
  std::vector<std::string> automated = env;
  // Only the box's measured starts get the automation folder that ask writes into.
  automated.push_back("KZU_AUTOMATION=" + automation.string());

  // ---- start and memory, both programs showing the welcome list -------------
  int command = 0;
  // The command is written under .tmp and then renamed, so the box never reads a half-written
  // .cmd. Numbering from 1000001 keeps every name seven digits long, so string order matches
  // command order.
  auto ask = [&](const std::string& text) {
    const std::string name = std::to_string(1000000 + ++command);
    writeAll(automation / (name + ".tmp"), text);
    fs::rename(automation / (name + ".tmp"), automation / (name + ".cmd"));
    const fs::path out = automation / (name + ".out");
    // No answer within 10s yields an empty string, which never equals "true".
    if (!waitFor([&] { return fs::exists(out); }, 10s, 2ms)) return std::string();
    return readAll(out);
  };
  const std::string welcomeShown =
      "js BoxMain document.getElementById('server-list-frame').getAttribute('src') == "
      "'server_list/welcome.html' && !!document.getElementById('game-frame-1').src";
  std::vector<double> boxMs, bareMs, boxMiB, bareMiB;
  fs::path bareHtml = work / "bare-html";
  {
    World world(work / "world-start", home, {});
    // Without a web address neither program can show its game pages.
    if (world.values.count("web") == 0) {
      std::fprintf(stderr, "bench_ui_start: the demo world did not start\n");
      return 1;
    }
    const std::string web = world.values["web"];
    auto runBox = [&] {
      Sample sample;
      // Each round starts without the previous round's events log.
      fs::remove(automation / "events.log");
      const auto start = Clock::now();
      const int pid = spawn({(home / "kzu").string()}, automated, work / "box.log");
      // The clock started before spawn, so the time includes process start and each answer's round
      // trip.
      if (waitFor([&] { return ask(welcomeShown) == "true"; }, 60s, 1ms)) {
        sample.startMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::this_thread::sleep_for(2s);  // idle
        // Resident memory is summed over the box and all its descendants after a 2s idle.
        sample.rssMiB = treeFacts(pid).rssKiB / 1024.0;
      }
      // Quit is asked even after a failed start; a box that does not exit within 20s is stopped by
      // signal.
      ask("quit");
      if (!waitFor([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 20s, 20ms)) stopChild(pid);
      return sample;
    };
    // The bare program's script plays the box's part: the game pages into
    // their frames, and ready once the welcome list has loaded.
    const fs::path script = work / "bare-ready.js";
    // Calls changeGameFrameSrc only if the page defines it, then posts ready at once if the list
    // frame has already loaded, else on its load event.
    writeAll(script, "window.changeGameFrameSrc && window.changeGameFrameSrc('" + web + "/index.html','" + web +
                         "/index1.html');\n"
                         "var f = document.getElementById('server-list-frame');\n"
                         "function ready() { window.webkit.messageHandlers.ready.postMessage(1); }\n"
                         "if (f.contentDocument && f.contentDocument.readyState == 'complete') ready();\n"
                         "else f.addEventListener('load', ready);\n");
    const fs::path marker = work / "bare-ready";
    auto runBare = [&] {
      Sample sample;
      // A marker left by an earlier run would end the wait immediately.
      fs::remove(marker);
      const auto start = Clock::now();
      // Started with the plain environment, without the automation folder.
      const int pid = spawn({fs::path(KZU_BUILD_DIR) / "bench/ui_start/bare_view",
                             "file://" + (bareHtml / "box_interface.html").string(), marker.string(), script.string()},
                            env, work / "bare.log");
      if (waitFor([&] { return fs::exists(marker); }, 60s, 1ms)) {
        sample.startMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::this_thread::sleep_for(2s);
        sample.rssMiB = treeFacts(pid).rssKiB / 1024.0;
      }
      stopChild(pid);
      return sample;
    };
    // The bare program shows the same files, with the welcome list rendered
    // from the same setup text by the box's own list renderer.
    fs::copy(fs::path(KZU_SOURCE_DIR) / "html", bareHtml, fs::copy_options::recursive);
    // spawn appends to its output file, so the copied page is removed first or the render would
    // land after its old text.
    fs::remove(bareHtml / "server_list" / "welcome.html");
    const int render = spawn({fs::path(KZU_BUILD_DIR) / "tools/kzu-listview/kzu-listview", "--welcome",
                              (work / "world-start" / "web" / "setup.txt").string()},
                             {}, bareHtml / "server_list" / "welcome.html");
    // The welcome page must be complete before the first bare start reads it.
    waitpid(render, nullptr, 0);
    // Both warm-up samples are discarded.
    runBox();  // first start: writes box.res and unpacks the module; warms both
    runBare();
    // Box and bare alternate within each round, so both see similar system conditions.
    for (int i = 0; i < rounds; ++i) {
      Sample box = runBox();
      Sample bare = runBare();
      boxMs.push_back(box.startMs);
      bareMs.push_back(bare.startMs);
      boxMiB.push_back(box.rssMiB);
      bareMiB.push_back(bare.rssMiB);
    }
  }

  // ---- CPU while idle with a game chosen, without the automation switch ----
  double boxCpu = 0, bareCpu = 0;
  {
    // The first game list page picks 天下第一 (its list comes over http) by itself.
    std::vector<std::string> worldEnv = {"KZU_DEMO_CARD=1"};
    World world(work / "world-idle", home, worldEnv);
    // The world's web server logs each request here; the list request shows the box has chosen the
    // game.
    const fs::path access = work / "world-idle" / "run" / "nginx-access.log";
    const int pid = spawn({(home / "kzu").string()}, env, work / "box-idle.log");
    // Before the log exists readAll gives an empty string, so the wait simply keeps polling.
    if (waitFor([&] { return readAll(access).find("GET /lists/lg.txt") != std::string::npos; }, 60s, 50ms)) {
      std::this_thread::sleep_for(3s);  // let the list page draw
      boxCpu = idleCpuPercent(pid, idleSeconds);
    } else {
      std::fprintf(stderr, "bench_ui_start: the box did not choose the game\n");
    }
    // The box is stopped before the bare program starts, so their CPU measurements do not overlap.
    stopChild(pid);
    const fs::path marker = work / "bare-idle-ready";
    const int bare = spawn(
        {fs::path(KZU_BUILD_DIR) / "bench/ui_start/bare_view", "file://" + (bareHtml / "box_interface.html").string(),
         marker.string(), (work / "bare-ready.js").string()},
        env, work / "bare-idle.log");
    // If the marker never appears, bareCpu stays 0 without a message.
    if (waitFor([&] { return fs::exists(marker); }, 60s, 20ms)) {
      std::this_thread::sleep_for(3s);
      bareCpu = idleCpuPercent(bare, idleSeconds);
    }
    stopChild(bare);
  }

  // Index 1 is the box and index 0 the bare program, so each ratio is box over bare.
  double t1 = median(boxMs), t0 = median(bareMs), m1 = median(boxMiB), m0 = median(bareMiB);
  std::printf("ui_start (median of %d rounds, Xvfb, demo world)\n", rounds);
  std::printf("  start to the welcome list: kzu %.0f ms, bare WebKitGTK %.0f ms, ratio %.2f (goal <= 1.3)\n", t1, t0,
              ratio(t1, t0));
  std::printf("  resident memory when idle: kzu %.1f MiB, bare WebKitGTK %.1f MiB, ratio %.2f (goal <= 1.3)\n", m1, m0,
              ratio(m1, m0));
  std::printf(
      "  CPU idle for %d s with a game chosen: kzu %.2f %% of one core (goal <= 0.5 %%), bare WebKitGTK %.2f %%\n",
      idleSeconds, boxCpu, bareCpu);
  // The error_code form reports failure in ec instead of throwing at the end of the run.
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
