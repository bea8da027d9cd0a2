// A start of the program from outside the main folder and its update folder:
// a download, or a system-wide copy from a package that every menu start runs.
// Such a copy must never put an older program back over the player's box,
// which may have updated itself since it was installed.
#include <fmt/format.h>

#include "app/UpdateManager.h"
#include "platform/Platform.h"

namespace kzu::app {
namespace fs = std::filesystem;

int UpdateManager::startFromOutside(const fs::path& current, const std::vector<std::string>& argv) {
  std::error_code ec;
  const std::string installed = iniGet("App", "version");
  // Nothing runnable in place, or a program of unknown version: install as on a first start.
  if (!fs::is_regular_file(mainExePath(), ec) || installed.empty()) {
    firstInstall(current);
    return 0;
  }
  if (compareVersions(version_, installed) > 0) {
    // Newer: goes in the way a downloaded update does, through the launcher,
    // unless an update at least as new already waits there.
    std::string waiting;
    if (fs::is_regular_file(updateExePath(), ec)) waiting = readVersionFile(updateVersionFile());
    if (!waiting.empty() && compareVersions(waiting, version_) >= 0) {
      log_->log(fmt::format("更新目录已有版本 {}，不再准备 {}", waiting, version_));
    } else if (!prepareUpdate(current, version_)) {
      log_->log("准备更新失败，直接覆盖安装");
      firstInstall(current);
      return 0;
    }
  } else {
    log_->log(fmt::format("主目录已有版本 {}（本程序 {}），启动主目录中的程序", installed, version_));
  }
  // The main folder's program takes over this start with the same arguments;
  // it finds a prepared update itself.
  std::vector<std::string> args;
  if (argv.size() > 1) args.assign(argv.begin() + 1, argv.end());
  log_->log("启动主目录中的程序: " + mainExePath().string());
  log_->flush();
  log_->close();
  int error = platform::replaceProcess(mainExePath(), args);
  kzu::log::error(UpdateLog::kTag, "无法启动主目录中的程序 {}: {}", mainExePath().string(),
                  platform::systemErrorText(error));
  return 1;
}

}  // namespace kzu::app
