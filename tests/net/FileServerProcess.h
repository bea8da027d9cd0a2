// kzu-fileserver started as a real process on a free loopback port; its
// output (one line per request) goes to a file the test can read.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace kzu::test {

class FileServerProcess {
 public:
  // `home` is the KZU_HOME of the server (its kzu.ini holds the key).
  FileServerProcess(const std::filesystem::path& home, const std::filesystem::path& root,
                    std::vector<std::string> extraArgs = {})
      : log_(home / "fileserver.log"), portFile_(home / "fileserver.port") {
    std::filesystem::remove(portFile_);
    std::vector<std::string> args{builtBinary("tools/kzu-fileserver/kzu-fileserver").string(), "--root", root.string(),
                                  "--port-file", portFile_.string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::setenv("KZU_HOME", home.c_str(), 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (waitUntil([&] { return std::filesystem::exists(portFile_); })) {
      port_ = static_cast<uint16_t>(std::stoi(readText(portFile_)));
    }
  }
  ~FileServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  FileServerProcess(const FileServerProcess&) = delete;
  FileServerProcess& operator=(const FileServerProcess&) = delete;

  uint16_t port() const { return port_; }
  std::string address(const std::string& path = "") const {
    return "127.0.0.1:" + std::to_string(port_) + (path.empty() ? "" : "/" + path);
  }
  std::string log() const { return readText(log_); }

 private:
  std::filesystem::path log_;
  std::filesystem::path portFile_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace kzu::test
