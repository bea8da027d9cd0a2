// The simulated gate's listener: one thread, poll over the listening socket
// and every client, loopback only.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "tools/kzu-gatesim/GateSession.h"

namespace kzu::gatesim {

class GateServer {
 public:
  GateServer(GateAccounts& accounts, GateOptions options, GateSession::Log log);
  ~GateServer();
  // Binds 127.0.0.1:port (0 picks a free port). False with errno text in error().
  bool Listen(int port);
  int Port() const { return port_; }
  // Serves until Stop() (or a signal handler clearing the flag).
  void Run();
  void Stop() { running_ = false; }
  const std::string& error() const { return error_; }

 private:
  GateAccounts& accounts_;
  GateOptions options_;
  GateSession::Log log_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> running_{true};
  std::string error_;
};

}  // namespace kzu::gatesim
