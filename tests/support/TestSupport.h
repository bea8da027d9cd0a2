// Helpers shared by every test: temp folders, waiting on a condition with a
// deadline, running a program and capturing its output, finding built binaries.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kzu::test {

// A fresh folder under the system temp folder, removed with everything in it.
class Sandbox {
 public:
  explicit Sandbox(const std::string& tag = "kzu");
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The folders of a box started as a player starts it, below `root`: the main
// folder (at `homeBelow`; not created here, a first install makes it), the
// player's home "user", a runtime folder "run" as a session gives one (the
// user's alone), a cache "cache" and the automation folder "auto".
struct BoxFolders {
  BoxFolders(const std::filesystem::path& root, const std::filesystem::path& homeBelow);

  // KZU_HOME, HOME, XDG_RUNTIME_DIR and XDG_CACHE_HOME pointing at them.
  std::map<std::string, std::string> environment() const;
  // The same with the automation switch (KZU_AUTOMATION).
  std::map<std::string, std::string> automatedEnvironment() const;

  std::filesystem::path root, home, automation;
};

// Hands a started box's automation (KZU_AUTOMATION) a command ("js PAGE
// script", "snapshot PAGE file", "quit") and answers its reply; "(no answer)"
// when none came within `timeout`. `count` numbers the commands of one run.
std::string automationCommand(const std::filesystem::path& automation, int& count, const std::string& text,
                              std::chrono::milliseconds timeout);

// The test build of the program (app/kzu_testmain) in a main folder of its
// own below a fresh Sandbox. Its main functions mark themselves with
// "running.*" files in the main folder and end when <main folder>/exit
// appears: the destructor writes it and waits for them.
class TempBox {
 public:
  // `homeBelow`: the main folder's path below the sandbox.
  TempBox(const std::string& tag, const std::filesystem::path& homeBelow);
  ~TempBox();
  TempBox(const TempBox&) = delete;
  TempBox& operator=(const TempBox&) = delete;

  const std::filesystem::path& path() const { return sandbox_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return sandbox_ / name; }
  const std::filesystem::path& home() const { return folders_.home; }
  // The same environment as "NAME=value" entries.
  std::vector<std::string> environmentEntries() const;
  // The markers of the test main functions running in `home` (the main folder).
  static std::vector<std::filesystem::path> runningMains(const std::filesystem::path& home);
  std::vector<std::filesystem::path> runningMains() const { return runningMains(home()); }
  // The test build of the program (app/kzu_testmain).
  static std::filesystem::path testMain();

 private:
  Sandbox sandbox_;
  BoxFolders folders_;

 public:
  // The folders' environment and KZU_UPDATE_LOG=1; a test may change it.
  std::map<std::string, std::string> environment;
};

// Processes whose program lies in `folder` or below it (a box, its launcher).
std::vector<int> processesRunningFrom(const std::filesystem::path& folder);

// Polls `condition` every `step` until it holds or `timeout` passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10),
               std::chrono::milliseconds step = std::chrono::milliseconds(20));

struct RunResult {
  int exitCode = -1;   // -1 when killed by a signal or not started
  std::string output;  // standard output and standard error, interleaved
};

// Runs a program to its end with extra environment entries and a time limit
// (killed when it passes). Standard input is /dev/null.
RunResult runProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A built binary of this tree, e.g. builtBinary("main/kzu").
std::filesystem::path builtBinary(const std::string& relative);

std::string readText(const std::filesystem::path& path);
void writeText(const std::filesystem::path& path, const std::string& text);

}  // namespace kzu::test
