#include "app/Entry.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "support/BoxPaths.h"
#include "platform/Platform.h"
#include "support/Settings.h"

namespace kzu::app {

bool startupLogEnabled() {
  const char* env = std::getenv("KZU_UPDATE_LOG");
  if (env && *env) return std::string(env) == "1";
  return Settings::current().update_log;
}

int runEntryPoint(int argc, char** argv, const BoxMainFunction& boxMain) {
  if (argc < 1 || argv == nullptr) return 1;
  std::vector<std::string> args(argv, argv + argc);
  UpdateManager manager(platform::mainFolder(), platform::kExecutableName, kProgramVersion, startupLogEnabled());
  return manager.run(args, [&] { boxMain(manager); });
}

}  // namespace kzu::app
