// Start-up code with a main function for tests: records that it runs (and what
// the launch record said) in <main folder>/running.<pid>, marks a good start,
// then waits until the file <main folder>/exit exists. With the file
// <main folder>/fail-start it ends at once instead, as a broken release would.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/BoxPaths.h"
#include "app/Entry.h"
#include "app/Rollback.h"

int main(int argc, char** argv) {
  return kzu::app::runEntryPoint(argc, argv, [](kzu::app::UpdateManager& manager) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(manager.mainFolder() / "fail-start", ec)) return;
    kzu::app::markGoodStart(manager.mainFolder());
    bool first = manager.detectFirstLaunch();
    fs::path marker = manager.mainFolder() / ("running." + std::to_string(kzu::platform::currentProcessId()));
    {
      std::ofstream out(marker);
      out << "first_launch=" << (first ? 1 : 0) << "\n";
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fs::exists(manager.mainFolder() / "exit") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fs::remove(marker, ec);
  });
}
