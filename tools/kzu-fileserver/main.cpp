// kzu-fileserver: the server side of the encrypted file request protocol.
// Serves the files under one folder to any number of clients; the key is
// file_request_key of kzu.ini in the main folder ($KZU_HOME), as for the box.
//
//   kzu-fileserver --root DIR [--listen IP] [--port N] [--port-file FILE]
//                  [--index NAME] [--threads N] [--fault MODE]
//                  [--drain-ms N] [--drain-ms-per-mib N] [--max-held-mib N]
//
// A missing, refused or empty file is answered with empty content (the client
// reports "not found"). --fault makes the server misbehave for tests:
// close (close without answering), short (10 bytes), misaligned (20 bytes),
// hang (never answer, never close).
// A reply that the client has not taken within drain-ms plus drain-ms-per-mib
// for each MiB of it (default 20000 + 4000) is dropped and the connection closed.
// The replies still waiting for their readers hold at most max-held-mib MiB
// together (default 128); past it the oldest is dropped, its connection closed.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "tools/kzu-fileserver/FileServer.h"
#include "platform/Platform.h"
#include "support/Settings.h"

namespace {

std::atomic<bool> stopRequested{false};
void onSignal(int) { stopRequested = true; }

int usage(const char* message) {
  std::fprintf(stderr, "kzu-fileserver: %s\n", message);
  std::fprintf(stderr,
               "usage: kzu-fileserver --root DIR [--listen IP] [--port N] [--port-file FILE]\n"
               "                      [--index NAME] [--threads N] [--fault close|short|misaligned|hang]\n"
               "                      [--drain-ms N] [--drain-ms-per-mib N] [--max-held-mib N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kzu::fileserver::FileServer::Config config;
  std::string portFile;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    try {
      if (arg == "--root") config.root = value();
      else if (arg == "--listen") config.listenIp = value();
      else if (arg == "--port") {
        unsigned long port = std::stoul(value());
        if (port > 65535) return usage("--port must be 0..65535");
        config.port = static_cast<uint16_t>(port);
      } else if (arg == "--port-file") portFile = value();
      else if (arg == "--index") config.indexName = value();
      else if (arg == "--threads") config.threads = std::stoul(value());
      else if (arg == "--drain-ms") config.replyDrainBase = std::chrono::milliseconds(std::stoul(value()));
      else if (arg == "--drain-ms-per-mib") config.replyDrainPerMiB = std::chrono::milliseconds(std::stoul(value()));
      else if (arg == "--max-held-mib") config.maxHeldBytes = std::stoul(value()) * 1024 * 1024;
      else if (arg == "--fault") {
        if (!kzu::fileserver::parseFault(value(), config.fault)) return usage("unknown fault mode");
      } else {
        return usage(("unknown option " + arg).c_str());
      }
    } catch (const std::exception& e) {
      return usage(e.what());
    }
  }
  if (config.root.empty()) return usage("--root is required");
  config.key = kzu::Settings::current().file_request_key;

  kzu::fileserver::FileServer server(config);
  try {
    server.start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kzu-fileserver: %s\n", e.what());
    return 1;
  }
  std::printf("listening on %s:%u\n", config.listenIp.c_str(), unsigned(server.port()));
  std::fflush(stdout);
  if (!portFile.empty() && !kzu::platform::writeFileAtomic(portFile, std::to_string(server.port()))) {
    std::fprintf(stderr, "kzu-fileserver: cannot write %s\n", portFile.c_str());
    return 1;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  while (!stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.stop();
  return 0;
}
