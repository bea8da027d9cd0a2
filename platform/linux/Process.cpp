// Processes on Linux: detached starts through a short-lived intermediate child,
// liveness from /proc, and process lists from /proc/*/exe.
#include "platform/Platform.h"
#include "platform/linux/Spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <fstream>
#include <thread>

// The process's own environment, which childEnvironment filters.
extern char** environ;

namespace kzu::platform {

// Environment for the child: ours with the extra entries added or replaced,
// less what the engine set for itself.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  // Drops from our environment the variable named kEngineOnlyEnvironment, every name listed in its
  // value and every name set in extra, then appends extra. Example: a value "A::B" drops A and B,
  // skipping the empty name, and extra {"LANG=C"} replaces any LANG. Entries without '=' are
  // always kept; an extra without '=' is appended but replaces nothing.
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string_view> dropped = {kEngineOnlyEnvironment};
  const char* engineOnly = std::getenv(kEngineOnlyEnvironment);
  for (std::string_view rest = engineOnly != nullptr ? engineOnly : ""; !rest.empty();) {
    const auto colon = rest.find(':');
    if (colon != 0) dropped.push_back(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  for (const auto& x : extra) {
    if (x.find('=') != std::string::npos) dropped.push_back(nameOf(x));
  }
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.find('=') == std::string_view::npos) {
      env.emplace_back(entry);
      continue;
    }
    bool drop = false;
    for (std::string_view name : dropped) drop = drop || nameOf(entry) == name;
    if (!drop) env.emplace_back(entry);
  }
  for (const auto& x : extra) env.push_back(x);
  return env;
}

// The executable path goes first, as argv[0].
std::vector<std::string> argumentList(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::vector<std::string> list{exe.string()};
  list.insert(list.end(), args.begin(), args.end());
  return list;
}

// The pointers aim into strings, which must outlive them and keep their length. The trailing
// nullptr is the terminator that exec and posix_spawn expect.
std::vector<char*> pointerArray(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The child starts with no blocked signals, and with SIGPIPE and SIGCHLD at their default action
// even if this process ignores them. Without this, an ignored disposition would carry across exec.
void initSpawnAttributes(posix_spawnattr_t& attr, short flags) {
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | flags));
}

namespace {

bool writeAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Returns false on end of file before size bytes arrive, which is how a middle child that died
// without answering is detected.
bool readAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int currentProcessId() { return static_cast<int>(::getpid()); }

// Double start: the intermediate child posix_spawns the program, reports {pid, error} through the
// pipe and exits, and the parent reaps it at once. A short or missing answer gives EIO; an answer
// with no pid and no error code gives ENOEXEC.
StartResult startProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const StartOptions& options) {
  StartResult result;
  // Everything the intermediate child needs is prepared before fork: after fork
  // only async-signal-safe calls are allowed.
  std::string exePath = exe.string();
  std::vector<std::string> argStore = argumentList(exe, args);
  std::vector<char*> argv = pointerArray(argStore);
  std::vector<std::string> envStore = childEnvironment(options.extraEnvironment);
  std::vector<char*> envp = pointerArray(envStore);
  std::string workdir = options.workingFolder.string();

  int pipefd[2];
  // O_CLOEXEC keeps the write end out of the started program, so the answer pipe closes when the
  // intermediate child exits.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  pid_t middle = ::fork();
  if (middle < 0) {
    result.error = errno;
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return result;
  }
  if (middle == 0) {
    // Intermediate child: start the real process and leave at once, so the
    // real one is re-parented and never becomes our zombie.
    ::close(pipefd[0]);
    ::setsid();
    int answer[2] = {0, 0};
    // chdir in the intermediate child sets the folder the spawned program inherits and leaves ours
    // unchanged.
    if (!workdir.empty() && ::chdir(workdir.c_str()) != 0) {
      answer[1] = errno;
    } else {
      posix_spawnattr_t attr;
      initSpawnAttributes(attr);
      pid_t child = 0;
      int rc = ::posix_spawn(&child, exePath.c_str(), nullptr, &attr, argv.data(), envp.data());
      posix_spawnattr_destroy(&attr);
      if (rc == 0) {
        answer[0] = static_cast<int>(child);
      } else {
        answer[1] = rc;
      }
    }
    writeAll(pipefd[1], answer, sizeof answer);
    ::_exit(0);
  }
  ::close(pipefd[1]);
  int answer[2] = {0, 0};
  bool got = readAll(pipefd[0], answer, sizeof answer);
  ::close(pipefd[0]);
  int status = 0;
  // Retried on EINTR so the intermediate child never stays a zombie.
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!got) {
    result.error = EIO;
  } else if (answer[0] > 0) {
    result.ok = true;
    result.pid = answer[0];
  } else {
    result.error = answer[1] ? answer[1] : ENOEXEC;
  }
  return result;
}

// kill with signal 0 only probes, and ESRCH means the process is gone. If the stat file cannot be
// read, success or EPERM (the process exists but is not ours) counts as alive.
bool isProcessAlive(int pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  // A zombie has ended; only its parent has not collected it yet.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return ::kill(pid, 0) == 0 || errno == EPERM;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  // The state follows the last ')' and a space, since the command name may itself hold
  // parentheses: in "42 (a) b) S ..." it is S. An unparsable line counts as alive.
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

// Counts 500 ms per check rather than reading a clock, and 0 waits forever. With 1200 the process
// is checked three times, and false comes after about 1000 ms of sleep.
bool waitForProcessExit(int pid, int timeoutMs) {
  long waited = 0;
  for (;;) {
    if (!isProcessAlive(pid)) return true;
    waited += 500;
    if (timeoutMs != 0 && waited >= timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

namespace {

// Calls visit(pid, exePath) for every process whose executable we may read.
template <typename Visit>
void forEachProcess(Visit visit) {
  DIR* dir = ::opendir("/proc");
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    // Only all-digit names are processes; "self" and other entries fail the strtol check.
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || !end || *end != '\0') continue;
    char target[4096];
    std::string link = std::string("/proc/") + entry->d_name + "/exe";
    // readlink does not terminate the text, so n bounds it. Links we may not read, such as those
    // of other users' processes, are skipped.
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string_view path(target, static_cast<size_t>(n));
    // A replaced or removed executable shows as "path (deleted)".
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.substr(path.size() - deleted.size()) == deleted)
      path.remove_suffix(deleted.size());
    // Zombies still have a /proc entry and are left out here.
    if (isProcessAlive(static_cast<int>(pid))) visit(static_cast<int>(pid), path);
  }
  ::closedir(dir);
}

}  // namespace

std::vector<int> processesByExecutableName(std::string_view name) {
  std::vector<int> found;
  forEachProcess([&](int pid, std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Matches on equal length plus a case-insensitive compare of the last path component, so
    // "Foo.exe" matches ".../foo.exe".
    if (base.size() == name.size() && ::strncasecmp(base.data(), name.data(), name.size()) == 0) found.push_back(pid);
  });
  return found;
}

std::vector<int> processesByExecutablePath(const std::filesystem::path& exe) {
  std::vector<int> found;
  std::error_code ec;
  // weakly_canonical resolves links and dot parts so the path can match the kernel's resolved exe
  // target; on error the path is compared as given.
  std::filesystem::path canonical = std::filesystem::weakly_canonical(exe, ec);
  std::string want = ec ? exe.string() : canonical.string();
  forEachProcess([&](int pid, std::string_view path) {
    if (path == want) found.push_back(pid);
  });
  return found;
}

// _exit skips atexit handlers, static destructors and stdio flushing.
void endOwnProcess(int code) { ::_exit(code); }

int replaceProcess(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::vector<std::string> argStore = argumentList(exe, args);
  std::vector<char*> argv = pointerArray(argStore);
  // Output written so far belongs to this program, not to the one that follows.
  std::fflush(nullptr);
  ::execv(argStore[0].c_str(), argv.data());
  // execv returns only on failure, leaving errno set. The current environment passes unchanged,
  // and exe is not searched in PATH.
  return errno;
}

std::string systemErrorText(int error) {
  char buf[256];
  // GNU strerror_r returns the message pointer.
  const char* text = ::strerror_r(error, buf, sizeof buf);
  // The GNU strerror_r may return a static string rather than buf, so its result is used, never
  // buf itself.
  return text ? text : "unknown error";
}

}  // namespace kzu::platform
