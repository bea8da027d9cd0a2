// kzu-accountsim: the account and statistics services of the box on loopback,
// over HTTPS with a certificate from a test CA it makes itself.
//
//   kzu-accountsim --cert-dir DIR [--port N] [--confirm-after N]
//                  [--stats-token T] [--verified-name NAME] [--port-file FILE]
//                  [--parent-pid PID]
//   kzu-accountsim --make-certs DIR
//
// Give the box DIR/ca.pem as ca_bundle in kzu.ini, and the printed address as
// the setup text's 实名 and 日志 values.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "tools/kzu-accountsim/AccountSim.h"
#include "platform/Platform.h"

namespace {

int usage() {
  std::cerr << "usage: kzu-accountsim --cert-dir DIR [--port N] [--confirm-after N] [--stats-token T]\n"
               "                      [--verified-name NAME] [--port-file FILE] [--parent-pid PID]\n"
               "       kzu-accountsim --make-certs DIR\n";
  return 2;
}

bool toInt(const char* text, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < 0 || v > 65535 * 100) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  kzu::sim::SimOptions options;
  std::string certDir, makeCerts, portFile;
  int parentPid = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto take = [&](std::string& out) { return value ? (out = value, ++i, true) : false; };
    auto takeInt = [&](int& out) { return value && toInt(value, out) ? (++i, true) : false; };
    bool ok = false;
    if (arg == "--cert-dir") ok = take(certDir);
    else if (arg == "--make-certs") ok = take(makeCerts);
    else if (arg == "--port") ok = takeInt(options.port) && options.port <= 65535;
    else if (arg == "--confirm-after") ok = takeInt(options.confirmAfterPolls);
    else if (arg == "--stats-token") ok = take(options.statsToken);
    else if (arg == "--verified-name") ok = take(options.verifiedName);
    else if (arg == "--port-file") ok = take(portFile);
    else if (arg == "--parent-pid") ok = takeInt(parentPid);
    if (!ok) return usage();
  }
  try {
    if (!makeCerts.empty()) {
      auto files = kzu::sim::ensureCertificates(makeCerts);
      std::cout << "CA certificate: " << files.caCertificate.string() << "\n";
      return 0;
    }
    if (certDir.empty()) return usage();
    auto files = kzu::sim::ensureCertificates(certDir);
    kzu::sim::AccountSim sim(options);
    std::string error;
    if (!sim.start(files, &error)) {
      std::cerr << "kzu-accountsim: " << error << "\n";
      return 1;
    }
    std::cout << "kzu-accountsim listening on " << sim.baseUrl() << " (CA " << files.caCertificate.string() << ")"
              << std::endl;
    if (!portFile.empty() && !kzu::platform::writeFileAtomic(portFile, std::to_string(sim.port()) + "\n")) {
      std::cerr << "kzu-accountsim: cannot write " << portFile << "\n";
      return 1;
    }
    // Ends with the test or demo that started it, even when that one crashed.
    std::atomic<bool> done{false};
    std::thread watcher;
    if (parentPid > 0) {
      watcher = std::thread([&] {
        while (!done && kzu::platform::isProcessAlive(parentPid))
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sim.requestShutdown();
      });
    }
    sim.waitForShutdown();
    done = true;
    sim.stop();
    if (watcher.joinable()) watcher.join();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "kzu-accountsim: " << e.what() << "\n";
    return 1;
  }
}
