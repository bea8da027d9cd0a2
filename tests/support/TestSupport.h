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

// A box of the test build in a main folder of its own: the main folder (not
// created here) lies below a fresh Sandbox, and a started program gets the
// environment of a player whose run and home folders are in it too. The test
// build's main functions mark themselves with "running.*" files in the main
// folder and end when <main folder>/exit appears: the destructor writes it and
// waits for them.
class TempBox {
 public:
  // `homeBelow`: the main folder's path below the sandbox.
  TempBox(const std::string& tag, const std::filesystem::path& homeBelow);
  ~TempBox();
  TempBox(const TempBox&) = delete;
  TempBox& operator=(const TempBox&) = delete;

  const std::filesystem::path& path() const { return sandbox_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return sandbox_ / name; }
  const std::filesystem::path& home() const { return home_; }
  // The same environment as "NAME=value" entries.
  std::vector<std::string> environmentEntries() const;
  // The markers of the test main functions running in `home` (the main folder).
  static std::vector<std::filesystem::path> runningMains(const std::filesystem::path& home);
  std::vector<std::filesystem::path> runningMains() const { return runningMains(home_); }
  // The test build of the program (app/kzu_testmain).
  static std::filesystem::path testMain();

  // KZU_HOME, XDG_RUNTIME_DIR, HOME and KZU_UPDATE_LOG=1; a test may change it.
  std::map<std::string, std::string> environment;

 private:
  Sandbox sandbox_;
  std::filesystem::path home_;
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
