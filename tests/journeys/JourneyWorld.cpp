/*
 * Runs the outside processes of the end-to-end journeys: a demo world started from a script, and
 * the box program copied into a sandboxed home and launched under a given display. Both are
 * children made by fork and exec, with their output appended to a file and a parent-death signal
 * set. DemoWorld waits for the script to write world.env and reads its name=value lines. Box
 * copies the world's home, optionally rewrites web_setup_url, and copies in the journey binary
 * before launching. After launch, Box drives the program through an automation folder: commands go
 * through automationCommand, and page loads are counted in events.log.
 */
#include "tests/journeys/JourneyWorld.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace kzu::journeys {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// fork + exec with the parent-death signal, so nothing outlives a crashed test.
int spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& output) {
  const int parent = getpid();
  int pid = fork();
  // The parent gets the child's pid here, or -1 if fork failed, which is why callers test for a
  // pid above zero.
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent died before prctl took effect, no SIGTERM would ever come; comparing with the
  // pid taken before fork catches that window.
  if (getppid() != parent) _exit(127);
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  // Appending keeps earlier output, so a box restarted into the same box-output.txt adds to it
  // rather than wiping it.
  if (std::freopen(output.c_str(), "a", stdout) == nullptr) _exit(127);
  dup2(STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execv does not search PATH, so argv[0] must be a full path; reaching the next line means exec
  // failed, and exit code 127 marks that.
  execv(args[0], args.data());
  _exit(127);
}

// Also true for a child reaped before (a box that handed over to its launcher
// and was waited for already).
bool reaped(int pid) {
  int status = 0;
  const int result = waitpid(pid, &status, WNOHANG);
  // WNOHANG gives 0 while the child still runs; ECHILD means there is no such child left to wait
  // for, which counts as gone.
  return result == pid || (result < 0 && errno == ECHILD);
}

// Sends SIGTERM and polls every 50 ms for up to grace, then SIGKILL with a blocking wait so no
// zombie remains; pids of zero or less, as a failed spawn returns, are ignored.
void endChild(int pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!kzu::test::waitUntil([&] { return reaped(pid); }, grace, 50ms)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace

DemoWorld::DemoWorld(const fs::path& folder, const fs::path& home) {
  fs::create_directories(folder);
  std::vector<std::string> argv = {std::string(KZU_SOURCE_DIR) + "/scripts/demo-world", KZU_BUILD_DIR, folder.string(),
                                   home.string()};
  pid_ = spawn(argv, {}, folder.parent_path() / "world-output.txt");
  const fs::path env = folder / "world.env";
  // Waiting also ends when the script exits, so a failed start does not cost the full 60 s; a
  // script that wrote world.env before exiting still counts as started.
  bool up = kzu::test::waitUntil([&] { return fs::exists(env) || reaped(pid_); }, 60s, 50ms);
  if (!up || !fs::exists(env)) {
    std::fprintf(stderr, "demo world did not start:\n%s\n",
                 kzu::test::readText(folder.parent_path() / "world-output.txt").c_str());
    // values_ stays empty here, so value() answers an empty string for every name.
    return;
  }
  std::istringstream lines(kzu::test::readText(env));
  std::string line;
  while (std::getline(lines, line)) {
    auto eq = line.find('=');
    // Splits at the first '=', so "a=b=c" stores "b=c" under "a"; lines without '=' are skipped,
    // and a repeated name keeps its last value.
    if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
  }
}

DemoWorld::~DemoWorld() { endChild(pid_, 20s); }

std::string DemoWorld::value(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::string() : it->second;
}

Box::Box(const fs::path& sandbox) : sandbox_(sandbox), folders_(sandbox, fs::path("主 目录") / "kzu游戏盒子") {
  fs::create_directories(folders_.home);
}

Box::~Box() {
  if (pid_ <= 0) return;
  // A running box is first asked to quit through automation; it then has 15 s to end before
  // endChild sends TERM and, 5 s later, KILL.
  if (running()) command("quit", 10s);
  if (!kzu::test::waitUntil([&] { return reaped(pid_); }, 15s, 50ms)) endChild(pid_, 5s);
}

bool Box::start(const std::string& display, const DemoWorld& world, bool hostileSetup) {
  return prepare(world, hostileSetup) && restart(display);
}

bool Box::prepare(const DemoWorld& world, bool hostileSetup) {
  // Existing files in home are overwritten, and files the world lacks are left in place.
  fs::copy(world.value("home"), folders_.home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  if (hostileSetup) {
    std::string ini = kzu::test::readText(folders_.home / "kzu.ini");
    const std::string key = "\nweb_setup_url=";
    const auto at = ini.find(key);
    // Returning false stops start() before anything is launched; the key is searched with a
    // leading newline, so it cannot be on the file's first line.
    if (at == std::string::npos) return false;
    // Only the value after the key is replaced, up to the end of its line; with no newline after
    // it, the count runs past the string and replace stops at the end.
    ini.replace(at + key.size(), ini.find('\n', at + 1) - at - key.size(), world.value("hostile_setup"));
    kzu::test::writeText(folders_.home / "kzu.ini", ini);
  }
  fs::copy_file(kzu::test::builtBinary("tests/journeys/kzu-journey"), folders_.home / "kzu",
                fs::copy_options::overwrite_existing);
  return true;
}

std::map<std::string, std::string> Box::environment(const std::string& display) const {
  std::map<std::string, std::string> env = folders_.automatedEnvironment();
  env["DISPLAY"] = display;
  env["KZU_DEMOCLIENT_SECONDS"] = "0";
  // extraEnvironment is applied last, so it can override DISPLAY and KZU_DEMOCLIENT_SECONDS.
  for (const auto& [name, value] : extraEnvironment) env[name] = value;
  return env;
}

bool Box::restart(const std::string& display) {
  pid_ = spawn({(folders_.home / "kzu").string()}, environment(display), sandbox_ / "box-output.txt");
  return pid_ > 0;
}

bool Box::waitForExit(std::chrono::milliseconds timeout) {
  return pid_ > 0 && kzu::test::waitUntil([&] { return reaped(pid_); }, timeout, 50ms);
}

std::optional<int> Box::startAgain(const std::string& display, const fs::path& log, std::chrono::milliseconds timeout) {
  auto env = environment(display);
  env["KZU_UPDATE_LOG"] = "1";
  const int pid = spawn({(folders_.home / "kzu").string()}, env, log);
  if (pid <= 0) return std::nullopt;
  int status = 0;
  // This polls waitpid directly rather than reaped() because the exit status is needed afterwards.
  const bool ended = kzu::test::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout, 20ms);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  // A timeout, a failed spawn and a child ended by a signal all give nullopt; only a normal exit
  // yields its code.
  return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

// kill with signal 0 still succeeds on an unreaped zombie, so reaped() is also checked, and it
// collects the zombie.
bool Box::running() const { return pid_ > 0 && kill(pid_, 0) == 0 && !reaped(pid_); }

bool Box::waitForPage(const std::string& page, std::chrono::milliseconds timeout, int times) {
  const std::string line = "document-ready " + page + "\n";
  return kzu::test::waitUntil(
      [&] {
        const std::string events = kzu::test::readText(folders_.automation / "events.log");
        int seen = 0;
        // The whole log is reread on each poll and every full "document-ready <page>" line is
        // counted, so times=2 waits for a second load of the same page.
        for (size_t at = events.find(line); at != std::string::npos; at = events.find(line, at + 1)) ++seen;
        return seen >= times;
      },
      timeout, 50ms);
}

std::string Box::command(const std::string& text, std::chrono::milliseconds timeout) {
  return kzu::test::automationCommand(folders_.automation, commands_, text, timeout);
}

bool Box::waitJs(const std::string& page, const std::string& script, const std::string& expected,
                 std::chrono::milliseconds timeout) {
  return kzu::test::waitUntil([&] { return js(page, script) == expected; }, timeout, 100ms);
}

fs::path Box::snapshot(const std::string& page, const std::string& name) {
  const char* keep = std::getenv("KZU_UI_SNAPSHOT_DIR");
  // An unset or empty KZU_UI_SNAPSHOT_DIR falls back to a snapshots folder in the sandbox.
  const fs::path folder = keep != nullptr && *keep != '\0' ? fs::path(keep) : sandbox_ / "snapshots";
  fs::create_directories(folder);
  const fs::path png = folder / (name + ".png");
  return command("snapshot " + page + " " + png.string()) == "ok" ? png : fs::path();
}

std::string Box::output() const { return kzu::test::readText(sandbox_ / "box-output.txt"); }

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::optional<std::string> jsonText(const std::string& literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    char c = literal[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash just before the closing quote would escape it, leaving the literal unterminated,
    // so it is refused.
    if (i + 2 >= literal.size()) return std::nullopt;
    switch (c = literal[++i]) {
      case '"':
      case '\\':
      case '/': out += c; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      default: return std::nullopt;  // \u: not needed by the journeys
    }
  }
  return out;
}

}  // namespace kzu::journeys
