/*
 * Splits start-up into two paths. --help and --version are answered by printing text and
 * returning. Any other start builds an UpdateManager for the main folder and passes it the
 * arguments and the box's main function. startupLogEnabled decides whether that manager keeps a
 * start-up log, and the environment takes precedence over the setting.
 */
#include "app/Entry.h"

#include <fmt/format.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "support/BoxPaths.h"
#include "platform/Platform.h"
#include "support/Settings.h"

namespace kzu::app {

bool startupLogEnabled() {
  const char* env = std::getenv("KZU_UPDATE_LOG");
  // A set, non-empty variable decides alone: "1" turns the log on, and any other value, such as
  // "yes", turns it off even when update_log is set.
  if (env && *env) return std::string(env) == "1";
  return Settings::current().update_log;
}

std::optional<std::string> informationRequest(const std::vector<std::string>& argv) {
  // The loop starts at 1 to skip the program name. The first --help or --version wins, and other
  // arguments are ignored.
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "--version") return fmt::format("kzu {}\n", kProgramVersion);
    if (argv[i] == "--help") {
      return fmt::format(
          "{0} {1}: a game box for classic MMORPG private servers.\n"
          "\n"
          "Usage: kzu [--help | --version]\n"
          "\n"
          "Started without arguments, kzu installs itself into its main folder when\n"
          "needed and opens the box there; a box that is already running is not\n"
          "started twice. A copy started from elsewhere (a download, /usr/bin/kzu)\n"
          "never replaces a box of the same or a newer version: it starts the main\n"
          "folder's program instead.\n"
          "\n"
          "Main folder: {2}\n"
          "  (set KZU_HOME to use another one)\n"
          "Start-up log: KZU_UPDATE_LOG=1 prints it and keeps update_log_*.txt there.\n"
          "\n"
          "  --help     show this text and exit\n"
          "  --version  show the version and exit\n",
          platform::kBoxName, kProgramVersion, platform::mainFolder().string());
    }
  }
  return std::nullopt;
}

int runEntryPoint(int argc, char** argv, const BoxMainFunction& boxMain) {
  if (argc < 1 || argv == nullptr) return 1;
  std::vector<std::string> args(argv, argv + argc);
  // Answered before the start-up object exists: no lock, no log, no install.
  if (auto text = informationRequest(args)) {
    std::cout << *text << std::flush;
    // A failed write to standard output, such as one to a closed pipe, makes the exit code 1.
    return std::cout ? 0 : 1;
  }
  UpdateManager manager(platform::mainFolder(), platform::kExecutableName, kProgramVersion, startupLogEnabled());
  // The box's main function runs inside manager.run, which also receives the arguments and returns
  // the exit code.
  return manager.run(args, [&] { boxMain(manager); });
}

}  // namespace kzu::app
