// Waited-for children on Linux: posix_spawn with the output in a pipe, reaped
// with waitpid by the thread that watches them.
#include "platform/ChildProcess.h"

#include "platform/linux/Spawn.h"

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace kzu::platform {

// Starts exe in a session of its own with stdin on /dev/null and stderr sharing stdout. Stdout
// goes to outputFile when one is given, and otherwise to a pipe whose read end is returned as
// outputFd. Only success sets ok; a failure leaves the errno or posix_spawn code in error.
ChildStart startChild(const std::filesystem::path& exe, const std::vector<std::string>& args,
                      const StartOptions& options, const std::filesystem::path& outputFile) {
  ChildStart result;
  std::vector<std::string> argStore = argumentList(exe, args);
  // argv and envp point into argStore and envStore, so both must live until posix_spawn returns.
  std::vector<char*> argv = pointerArray(argStore);
  std::vector<std::string> envStore = childEnvironment(options.extraEnvironment);
  std::vector<char*> envp = pointerArray(envStore);

  int pipefd[2] = {-1, -1};
  // O_CLOEXEC keeps both pipe ends out of the started program; the dup2 below still gives it a
  // descriptor 1 that stays open across exec.
  if (outputFile.empty() && ::pipe2(pipefd, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outputFile.empty()) {
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  }
  // This runs after descriptor 1 is set up, so stderr lands in the same pipe or file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!options.workingFolder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
  }
  posix_spawnattr_t attr;
  // A session of its own: the client outlives a box that is closed, and its
  // helpers (Wine's server) can be ended together with it.
  initSpawnAttributes(attr, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  // posix_spawn does no PATH search, so exe must already be a path; findInPath below resolves a
  // bare command.
  int rc = ::posix_spawn(&child, argStore[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end at once; otherwise reads would never see end of file when the
  // child exits.
  if (pipefd[1] >= 0) ::close(pipefd[1]);
  if (rc != 0) {
    if (pipefd[0] >= 0) ::close(pipefd[0]);
    result.error = rc;
    return result;
  }
  result.ok = true;
  result.pid = static_cast<int>(child);
  result.outputFd = pipefd[0];
  return result;
}

// Polls waitpid every 20 ms until the child ends or timeoutMs passes, and 0 checks only once. A
// normal exit returns its code and a signal returns 128 plus its number, so SIGKILL gives 137.
// nullopt means the child is still running.
std::optional<int> waitChild(int pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    } else if (r < 0 && errno != EINTR) {
      return -1;  // not our child (any more): nothing left to wait for
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Waits up to timeoutMs for data and returns at most maxBytes. An empty result with ended false
// means nothing arrived yet. ended becomes true on end of file or on a read error other than EINTR
// or EAGAIN.
std::string readOutput(int fd, int timeoutMs, std::size_t maxBytes, bool& ended) {
  ended = false;
  std::string data;
  pollfd p{fd, POLLIN, 0};
  int ready = ::poll(&p, 1, timeoutMs);
  if (ready <= 0) return data;
  data.resize(maxBytes);
  ssize_t n = ::read(fd, data.data(), maxBytes);
  if (n <= 0) {
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) ended = true;
    data.clear();
    return data;
  }
  data.resize(static_cast<std::size_t>(n));
  return data;
}

void closeOutput(int fd) {
  if (fd >= 0) ::close(fd);
}

// The child leads its own session and group (POSIX_SPAWN_SETSID), so the negative pid reaches
// every process still in that group; the second kill covers the child itself.
void killChildSession(int pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// Starts the child, collects its output up to outputCap and waits for it to end, killing its whole
// session once timeoutMs passes.
RunResult runToEnd(const std::filesystem::path& exe, const std::vector<std::string>& args, const StartOptions& options,
                   int timeoutMs, std::size_t outputCap) {
  RunResult result;
  ChildStart child = startChild(exe, args, options);
  if (!child.ok) {
    result.error = child.error;
    return result;
  }
  result.started = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool ended = false;
  for (;;) {
    if (!ended) {
      std::string piece = readOutput(child.outputFd, 50, 4096, ended);
      // Output past the cap is still read and dropped, so a chatty child cannot stall on a full
      // pipe. Example: with cap 10000 and 9000 kept, a 4096-byte piece adds only 1000.
      if (result.output.size() < outputCap) result.output += piece.substr(0, outputCap - result.output.size());
    }
    // Before the output reaches end of file the exit is only checked (0 ms), so reading resumes
    // quickly; after it, each pass waits up to 50 ms.
    if (auto code = waitChild(child.pid, ended ? 50 : 0)) {
      result.exitCode = *code;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      killChildSession(child.pid);
      // After the kill the child gets up to 2 s to be reaped; exitCode is -1 if it still is not.
      result.exitCode = waitChild(child.pid, 2000).value_or(-1);
      break;
    }
  }
  // What is already in the pipe still counts; nobody is waited for.
  while (!ended && result.output.size() < outputCap) {
    std::string piece = readOutput(child.outputFd, 0, 4096, ended);
    if (piece.empty()) break;
    result.output += piece.substr(0, outputCap - result.output.size());
  }
  closeOutput(child.outputFd);
  return result;
}

bool isLocaleAvailable(const std::string& name) {
  // newlocale returns a null locale_t when the name is unknown; the probe is freed at once and
  // changes no locale in use.
  locale_t loc = ::newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return false;
  ::freelocale(loc);
  return true;
}

std::filesystem::path findInPath(const std::string& command) {
  namespace fs = std::filesystem;
  // A name with a slash is returned as given, unchecked. Otherwise each PATH entry is tried in
  // order, with a built-in list used when PATH is unset. Empty entries are skipped, so "/a::/b"
  // tries /a then /b. The first regular file wins, and its permission bits are not looked at.
  if (command.empty()) return {};
  if (command.find('/') != std::string::npos) return command;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / command;
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

}  // namespace kzu::platform
