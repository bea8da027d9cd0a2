// kzu-gatesim: a login gate for tests and the demo.
//
//   kzu-gatesim [--port N] [--port-file PATH] [--accounts FILE] [--log FILE]
//               [--play-login] [--envelope-after N]
//
// Listens on 127.0.0.1 only. Every received and sent packet is logged by its
// identifier and length, never by content.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "tools/kzu-gatesim/GateServer.h"
#include "platform/Platform.h"

namespace {

// Set only after Listen succeeds, so a signal arriving earlier finds it null and onSignal does
// nothing; afterwards SIGINT and SIGTERM call Stop on the running server.
kzu::gatesim::GateServer* g_server = nullptr;

void onSignal(int) {
  if (g_server) g_server->Stop();
}

int usage() {
  std::fprintf(stderr,
               "usage: kzu-gatesim [--port N] [--port-file PATH] [--accounts FILE] [--log FILE]\n"
               "                   [--play-login] [--envelope-after N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Port 0 unless --port is given; atoi also turns a non-numeric value into 0, as it does for
  // --envelope-after.
  int port = 0;
  std::string portFile, accountsFile, logFile;
  kzu::gatesim::GateOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the next argument by advancing i; when the option is last it yields null, the
    // else-if chain falls through and usage ends the run with status 2.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--play-login") options.playLogin = true;
    else if (a == "--port" && (v = value())) port = std::atoi(v);
    else if (a == "--port-file" && (v = value())) portFile = v;
    else if (a == "--accounts" && (v = value())) accountsFile = v;
    else if (a == "--log" && (v = value())) logFile = v;
    else if (a == "--envelope-after" && (v = value())) options.envelopeAfter = std::atoi(v);
    else return usage();
  }
  // The log callback is handed to the server; the mutex keeps concurrent calls from interleaving
  // lines, and output goes to standard output when no --log file was given or it could not be
  // opened for appending.
  std::mutex logMutex;
  std::ofstream logStream;
  if (!logFile.empty()) logStream.open(logFile, std::ios::app);
  auto log = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex);
    std::ostream& out = logStream.is_open() ? static_cast<std::ostream&>(logStream) : std::cout;
    out << line << std::endl;
  };
  kzu::gatesim::GateAccounts accounts(accountsFile);
  kzu::gatesim::GateServer server(accounts, options, log);
  if (!server.Listen(port)) {
    std::fprintf(stderr, "kzu-gatesim: cannot listen on port %d: %s\n", port, server.error().c_str());
    return 1;
  }
  g_server = &server;
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  // The port shown and written to --port-file is the one the server reports, not the --port value;
  // stdout is flushed so a reader waiting on this line sees it at once.
  std::printf("kzu-gatesim listening on 127.0.0.1:%d\n", server.Port());
  std::fflush(stdout);
  if (!portFile.empty() && !kzu::platform::writeFileAtomic(portFile, std::to_string(server.Port()))) {
    std::fprintf(stderr, "kzu-gatesim: cannot write %s\n", portFile.c_str());
    return 1;
  }
  server.Run();
  return 0;
}
