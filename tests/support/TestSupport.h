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
