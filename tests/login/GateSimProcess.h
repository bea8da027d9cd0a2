// kzu-gatesim as a real process on a random loopback port, for one test.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/support/TestSupport.h"

namespace kzu::logintest {

class GateSimProcess {
 public:
  explicit GateSimProcess(std::vector<std::string> extraArgs = {}) {
    std::vector<std::string> args = {"--port-file", (sandbox_ / "port").string(), "--log", logPath().string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    auto started = kzu::platform::startProcess(kzu::test::builtBinary("tools/kzu-gatesim/kzu-gatesim"), args);
    pid_ = started.ok ? started.pid : 0;
    kzu::test::waitUntil([&] { return std::filesystem::exists(sandbox_ / "port"); });
    if (std::filesystem::exists(sandbox_ / "port")) port_ = std::stoi(kzu::test::readText(sandbox_ / "port"));
  }
  ~GateSimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGCONT);  // a frozen gate cannot end
      ::kill(pid_, SIGTERM);
      kzu::platform::waitForProcessExit(pid_, 5000);
    }
  }
  int port() const { return port_; }
  // A frozen gate keeps its connections and takes requests, but answers none.
  void freeze(bool frozen) {
    if (pid_ > 0) ::kill(pid_, frozen ? SIGSTOP : SIGCONT);
  }
  std::filesystem::path logPath() const { return sandbox_ / "gate.log"; }
  std::string log() const {
    return std::filesystem::exists(logPath()) ? kzu::test::readText(logPath()) : std::string();
  }
  bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }

 private:
  kzu::test::Sandbox sandbox_{"gatesim"};
  int pid_ = 0;
  int port_ = 0;
};

}  // namespace kzu::logintest
