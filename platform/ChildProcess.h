// Child processes the box waits for itself: game clients whose end and output
// it wants to see, and short helper programs (Wine's set-up, fontconfig).
// startProcess in Platform.h detaches instead; use that when nobody waits.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace kzu::platform {

struct ChildStart {
  bool ok = false;
  int pid = 0;
  int error = 0;      // errno of the failed start, when !ok
  int outputFd = -1;  // read end of the child's stdout and stderr (one pipe); owned by the caller
};

// Starts `exe` with `args` as our child in a session of its own, stdin from
// /dev/null, stdout and stderr into one pipe, or into `outputFile` (made
// anew) when one is named: a client that outlives the box then never writes
// into a closed pipe. The caller must reap it (waitChild) and close outputFd
// (closeOutput).
ChildStart startChild(const std::filesystem::path& exe, const std::vector<std::string>& args,
                      const StartOptions& options = {}, const std::filesystem::path& outputFile = {});

// Exit code of an ended child, reaping it; nullopt while it runs. A child
// killed by a signal gives 128 + the signal number. timeoutMs 0 does not wait.
std::optional<int> waitChild(int pid, int timeoutMs);

// Reads what the child wrote, waiting at most timeoutMs for the first byte.
// `ended` is set once the writing side is closed by everyone holding it.
std::string readOutput(int fd, int timeoutMs, std::size_t maxBytes, bool& ended);
void closeOutput(int fd);

// Ends a child and everything in its session at once.
void killChildSession(int pid);

struct RunResult {
  bool started = false;
  int error = 0;  // errno of the failed start
  bool timedOut = false;
  int exitCode = -1;
  std::string output;  // at most outputCap bytes: the first ones
};

// Runs a helper program to its end, at most timeoutMs (then its session is
// killed). Output after the child ended is not waited for: a daemon it left
// behind may hold the pipe open.
RunResult runToEnd(const std::filesystem::path& exe, const std::vector<std::string>& args, const StartOptions& options,
                   int timeoutMs, std::size_t outputCap = 64 * 1024);

// True when the C library can load this locale (its files generated).
bool isLocaleAvailable(const std::string& name);

// The program a command names: itself when it holds a "/", else the first
// regular file of that name in PATH; empty when none.
std::filesystem::path findInPath(const std::string& command);

}  // namespace kzu::platform
