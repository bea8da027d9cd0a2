#include "app/UpdateManager.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "app/FileUtils.h"
#include "app/Rollback.h"
#include "app/UpdateIni.h"
#include "platform/Platform.h"

namespace kzu::app {
namespace fs = std::filesystem;

namespace {

std::string makeInstanceName(const std::string& exeName) {
  std::string out;
  for (char c : exeName) {
    if (std::string_view("\\/:*?\"<>| \t").find(c) == std::string_view::npos) out += c;
  }
  return out;
}

// Folder equality as the file-system library compares paths, after resolving
// symbolic links where the folder exists (the running file's path is resolved).
bool samePath(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  fs::path ca = fs::weakly_canonical(a, ec1);
  fs::path cb = fs::weakly_canonical(b, ec2);
  return (ec1 ? a : ca).compare(ec2 ? b : cb) == 0;
}

}  // namespace

UpdateManager::UpdateManager(fs::path mainFolder, std::string exeName, std::string version, bool logging)
    : mainFolder_(std::move(mainFolder)),
      exeName_(std::move(exeName)),
      instanceName_(makeInstanceName(exeName_)),
      version_(std::move(version)) {
  updateFolder_ = mainFolder_ / "update";
  try {
    log_ = std::make_unique<UpdateLog>(logging, mainFolder_, 5);
  } catch (const std::exception& e) {
    kzu::log::error(UpdateLog::kTag, "UpdateManager 初始化失败: {}", e.what());
    log_ = std::make_unique<UpdateLog>(false, fs::path(), 5);
  }
  log_->log("UpdateManager 初始化完成");
}

UpdateManager::~UpdateManager() {
  mainLock_.reset();
  launcherLock_.reset();
  if (log_->enabled()) {
    log_->log("UpdateManager 资源已释放");
    log_->flush();
    log_->close();
  }
}

std::string UpdateManager::iniGet(const std::string& section, const std::string& key) {
  return iniRead(updateIniPath(), section, key);
}

void UpdateManager::iniSet(const std::string& section, const std::string& key, const std::string& value) {
  if (!iniWrite(updateIniPath(), section, key, value)) log_->log("写入 update.ini 失败: [" + section + "] " + key);
}

int UpdateManager::run(const std::vector<std::string>& argv, const std::function<void()>& mainFunction) {
  try {
    LaunchArgs args = LaunchArgs::parse(argv);
    installerToken_ = args.installerToken;
    fs::path current = platform::currentExecutablePath();

    std::error_code ec;
    bool exists = fs::exists(mainFolder_, ec);
    if (ec) throw fs::filesystem_error("exists", mainFolder_, ec);
    if (!exists) {
      log_->log("主目录不存在，执行首次安装");
      firstInstall(current);
      return 0;
    }
    fs::path folder = current.parent_path();
    bool inUpdate = folder.filename() == "update" && samePath(folder.parent_path(), mainFolder_);
    bool inMain = samePath(folder, mainFolder_);
    if (inUpdate) {
      log_->log("检测到在更新目录中运行，进入启动器模式");
      if (launcherMode(args.immediateUpdate, args.pid) == ModeResult::Failed) return 1;
    } else if (inMain) {
      log_->log("检测到在主目录中运行，进入主程序模式");
      ModeResult mode = mainMode(!args.updateFailed);
      if (mode == ModeResult::Failed) return 1;
      if (mode == ModeResult::Run) {
        openWakeChannel();
        mainFunction();
        wakeChannel_.reset();
        mainLock_.reset();
        log_->log("退出主程序模式");
      }
    } else {
      log_->log("当前不在主目录或更新目录中，执行安装/覆盖更新");
      return startFromOutside(current, argv);
    }
    return 0;
  } catch (const std::exception& e) {
    log_->log(std::string("运行异常: ") + e.what());
    return 1;
  } catch (...) {
    log_->log("运行发生未知异常");
    return 1;
  }
}

UpdateManager::ModeResult UpdateManager::acquireLock(std::unique_ptr<platform::FileLock>& lock, const fs::path& file,
                                                     const char* busyMessage) {
  platform::FileLock::Result result = platform::FileLock::Result::Failed;
  int error = 0;
  lock = platform::FileLock::tryAcquire(file, result, &error);
  if (lock) return ModeResult::Run;
  if (result == platform::FileLock::Result::Busy) {
    log_->log(busyMessage);
    return ModeResult::Leave;
  }
  // Not another instance: say so where the player sees it, the log is usually off.
  std::string line = fmt::format("无法创建单实例锁 {}: {}", file.string(), platform::systemErrorText(error));
  kzu::log::write(kzu::log::Level::Error, UpdateLog::kTag, line);
  log_->log(line);
  return ModeResult::Failed;
}

namespace {
// What the desktop gave this start to bring a window forward with: the
// running box uses it in our place.
std::string activationToken() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* token = std::getenv(name);
    if (token != nullptr && *token != '\0') return token;
  }
  return {};
}
}  // namespace

UpdateManager::ModeResult UpdateManager::mainMode(bool detectUpdates) {
  if (ModeResult r = acquireLock(mainLock_, mainLockPath(), "程序已在运行中，退出"); r != ModeResult::Run) {
    // The player started the box again because it cannot see it: the running
    // one comes forward.
    if (r == ModeResult::Leave && platform::WakeChannel::wake(wakeChannelPath(), activationToken()))
      log_->log("已通知运行中的程序显示窗口");
    return r;
  }
  log_->log("进入主程序模式（单实例）");
  // An installer token mismatch ends the clean-up steps for this start.
  std::string pending = iniGet("Cleanup", "pending_delete");
  if (!pending.empty()) {
    std::string stored = iniGet("Cleanup", "installer_token");
    if (!stored.empty() && !installerToken_.empty() && stored != installerToken_) {
      log_->log("安装器令牌不匹配，跳过清理（防止误传）");
      return ModeResult::Run;
    }
    cleanupInstaller();
  }
  if (rollBackIfFailing(*this)) {
    // The restored program starts in our place; it needs the lock we hold.
    mainLock_.reset();
    startProcess(mainExePath(), {});
    return ModeResult::Leave;
  }
  cleanupLeftoverUpdateFolder();
  if (detectUpdates) detectUpdate();
  return ModeResult::Run;
}

void UpdateManager::setWakeHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> guard(wakeMutex_);
  wakeHandler_ = std::move(handler);
}

void UpdateManager::openWakeChannel() {
  int error = 0;
  wakeChannel_ = platform::WakeChannel::listen(
      wakeChannelPath(),
      [this](const std::string& token) {
        std::lock_guard<std::mutex> guard(wakeMutex_);
        if (wakeHandler_) wakeHandler_(token);
      },
      &error);
  // Without it a second start still leaves; it only cannot bring this one forward.
  if (!wakeChannel_) log_->log("无法建立唤醒通道: " + platform::systemErrorText(error));
}

void UpdateManager::cleanupInstaller() {
  std::string pending = iniGet("Cleanup", "pending_delete");
  std::string pidText = iniGet("Cleanup", "installer_pid");
  int pid = parseProcessId(pidText).value_or(0);
  if (pid != 0) {
    log_->log(fmt::format("等待安装器进程退出 (PID: {})...", pid));
    waitForProcessExit(pid, 10000);
  }
  std::error_code ec;
  if (fs::symlink_status(fs::path(pending), ec).type() != fs::file_type::not_found && !installerMayBeDeleted(pending)) {
    // Not ours to delete (a system-wide copy, another user's file): forget it.
    log_->log("安装器不属于当前用户或位于系统目录，保留: " + pending);
    iniSet("Cleanup", "pending_delete", "");
    iniSet("Cleanup", "installer_pid", "");
    iniSet("Cleanup", "installer_token", "");
    return;
  }
  bool removed = !fs::exists(fs::path(pending), ec) || deleteFileWithRetry(*log_, pending, 5, 500);
  if (removed) {
    iniSet("Cleanup", "pending_delete", "");
    iniSet("Cleanup", "installer_pid", "");
    iniSet("Cleanup", "installer_token", "");
    log_->log("安装器已清理: " + pending);
  } else {
    log_->log("安装器清理失败，下次启动重试: " + pending);
  }
}

void UpdateManager::cleanupLeftoverUpdateFolder() {
  std::error_code ec;
  if (!fs::exists(updateFolder_, ec) || fs::exists(updateVersionFile(), ec)) return;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    std::error_code rc;
    fs::remove_all(updateFolder_, rc);
    if (!rc && !fs::exists(updateFolder_, rc)) {
      log_->log("已清理残留的 update 目录");
      return;
    }
    if (attempt < 5) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  log_->log("update 目录清理失败，下次启动重试");
}

void UpdateManager::discardPreparedUpdate() {
  std::error_code ec;
  fs::remove(updateVersionFile(), ec);
  if (!deleteFileWithRetry(*log_, updateExePath(), 5, 500)) log_->log("更新文件删除失败: " + updateExePath().string());
  fs::remove(updateFolder_, ec);  // only when nothing else is in it
  iniSet("Update", "pending", "");
}

void UpdateManager::detectUpdate() {
  std::error_code ec;
  if (!fs::exists(updateVersionFile(), ec) || !fs::exists(updateExePath(), ec)) return;
  std::string fileVersion = readVersionFile(updateVersionFile());
  std::string appVersion = iniGet("App", "version");
  if (!fileVersion.empty() && compareVersions(fileVersion, appVersion) > 0) {
    log_->log(fmt::format("检测到新版本 {}，启动更新流程...", fileVersion));
    if (!mayHandOver(*this, fileVersion)) {
      discardPreparedUpdate();
      return;
    }
    restartForUpdate();
  }
}

void UpdateManager::restartForUpdate() {
  try {
    log_->log("准备立即重启更新...");
    int pid = platform::currentProcessId();
    log_->log(fmt::format("当前进程ID: {}", pid));
    if (!startProcess(updateExePath(), {"--immediate-update", "--pid=" + std::to_string(pid)})) {
      log_->log("启动更新程序失败");
      return;
    }
    mainLock_.reset();
    log_->flush();
    log_->close();
    log_->log("互斥锁已释放，主进程退出");
    std::fflush(nullptr);
    platform::endOwnProcess(0);
  } catch (const std::exception& e) {
    log_->log(std::string("重启更新失败: ") + e.what());
  }
}

UpdateManager::ModeResult UpdateManager::launcherMode(bool immediateUpdate, int pid) {
  try {
    if (ModeResult r = acquireLock(launcherLock_, launcherLockPath(), "已有启动器实例在运行，退出");
        r != ModeResult::Run)
      return r;
    log_->log("进入启动器模式");
    handOverReached(*this);
    // The process we were told to wait for is ending by design; counting it
    // would race with its exit.
    waitedPid_ = immediateUpdate ? pid : 0;
    if (isProcessRunning(exeName_, waitedPid_)) {
      log_->log("主进程正在运行，退出启动器");
      launcherLock_.reset();
      return ModeResult::Leave;
    }
    auto finish = [&] {
      launcherLock_.reset();
      return ModeResult::Leave;
    };
    if (immediateUpdate && pid != 0) {
      log_->log("等待主进程退出...");
      if (!waitForProcessExit(pid, 30000)) {
        log_->log("等待主进程退出超时，放弃本次更新，保留更新文件等待下次启动");
        iniSet("Update", "pending", "true");
        startProcess(mainExePath(), {kUpdateFailedArg});
        return finish();
      }
      log_->log("主进程已退出");
    }
    std::string mainVersion = iniGet("App", "version");
    std::string updateVersion = readVersionFile(updateVersionFile());
    log_->log("主目录版本: " + mainVersion);
    log_->log("更新目录版本: " + updateVersion);
    if (compareVersions(updateVersion, mainVersion) < 1) {
      log_->log("版本相同或更低，无需更新");
      iniSet("Update", "pending", "");
    } else {
      log_->log("更新版本更高，执行更新替换");
      std::string expected = readVersionHash(updateVersionFile());
      std::string actual = fileCrc32Hex(updateExePath());
      if (expected.empty() || actual.empty() || expected != actual) {
        // A package that fails its check never gets better: it goes, so no
        // later start tries it again.
        log_->log(expected.empty() ? "更新包缺少 hash 行，删除更新文件，不做更新"
                                   : "更新包 hash 校验失败，删除更新文件，不做更新（文件可能被篡改）");
        log_->log(fmt::format("  预期: {}", expected));
        log_->log(fmt::format("  实际: {}", actual));
        discardPreparedUpdate();
        startProcess(mainExePath(), {kUpdateFailedArg});
        return finish();
      }
      log_->log("更新包 hash 校验通过");
      keepPreviousProgram(*this, mainVersion, updateVersion);
      bool copied = copyFileWithRetry(*log_, updateExePath(), mainExePath(), 5, 500);
      if (copied) {
        try {
          iniSet("App", "version", updateVersion);
          iniSet("App", "exe_path", mainExePath().string());
          iniSet("Update", "pending", "");
          fs::remove(updateVersionFile());
          log_->log("版本更新成功: " + updateVersion);
        } catch (const std::exception& e) {
          log_->log(std::string("更新版本信息失败: ") + e.what());
          copied = false;
        }
      }
      if (!copied) {
        log_->log("更新替换失败，记录待更新状态");
        iniSet("Update", "pending", "true");
      }
    }
    log_->log("启动主程序...");
    // After a failed replacement the package is still newer: without the flag
    // the new main program would hand over to us again at once, for ever.
    bool replaced = iniGet("Update", "pending") != "true";
    startProcess(mainExePath(), replaced ? std::vector<std::string>{} : std::vector<std::string>{kUpdateFailedArg});
    return finish();
  } catch (const std::exception& e) {
    log_->log(std::string("启动器模式执行失败: ") + e.what());
    launcherLock_.reset();
  }
  return ModeResult::Leave;
}

bool UpdateManager::startProcess(const fs::path& exe, const std::vector<std::string>& args) {
  platform::StartResult r = platform::startProcess(exe, args);
  if (r.ok) {
    log_->log("进程启动成功: " + exe.string());
    return true;
  }
  log_->log(fmt::format("进程启动失败: {}, 错误码: {}", exe.string(), r.error));
  return false;
}

bool UpdateManager::waitForProcessExit(int pid, int timeoutMs) { return platform::waitForProcessExit(pid, timeoutMs); }

bool UpdateManager::isProcessRunning(const std::string& exeName, int excludedPid) {
  // Matched by the main executable's full path rather than by its bare name, so
  // boxes installed in other main folders do not count as this one.
  (void)exeName;
  int self = platform::currentProcessId();
  for (int pid : platform::processesByExecutablePath(mainExePath())) {
    if (pid != self && pid != excludedPid) return true;
  }
  return false;
}

namespace {

std::string installerToken() {
  auto ticks = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  auto ms = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  uint32_t token = static_cast<uint32_t>(platform::currentProcessId()) ^ static_cast<uint32_t>(ticks) ^ ms;
  return fmt::format("{:08x}", token);
}

// Last-write time of a file as UTC "YYYYMMDD_HHMMSS"; empty when unreadable.
std::string lastWriteStamp(const fs::path& file) {
  std::error_code ec;
  auto t = fs::last_write_time(file, ec);
  if (ec) return {};
  auto sys = std::chrono::file_clock::to_sys(t);
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(sys));
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  return fmt::format("{:04d}{:02d}{:02d}_{:02d}{:02d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace

bool UpdateManager::firstInstall(const fs::path& installerPath) {
  try {
    log_->log("开始首次安装...");
    std::error_code ec;
    fs::create_directories(mainFolder_, ec);
    if (!ec) fs::create_directories(updateFolder_, ec);
    if (ec) throw fs::filesystem_error("create_directories", updateFolder_, ec);
    log_->log("目录结构创建完成");
    // Through a temp file and a rename: a running main program keeps its old
    // file and nobody ever sees a half-copied one.
    fs::path temp = mainExePath();
    temp += ".install" + std::to_string(platform::currentProcessId());
    fs::copy_file(installerPath, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temp, mainExePath(), ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw fs::filesystem_error("copy_file", installerPath, mainExePath(), ec);
    }
    log_->log("安装包复制完成");
    iniSet("App", "version", version_);
    iniSet("App", "exe_path", mainExePath().string());
    log_->log("配置文件写入完成");
    std::string token = installerToken();
    int pid = platform::currentProcessId();
    if (installerMayBeDeleted(installerPath)) {
      iniSet("Cleanup", "pending_delete", installerPath.string());
      iniSet("Cleanup", "installer_pid", std::to_string(pid));
      iniSet("Cleanup", "installer_token", token);
      log_->log(fmt::format("已记录安装器信息 (token: {}), PID: {}", token, pid));
    } else {
      log_->log("安装器不属于当前用户或位于系统目录，安装后保留: " + installerPath.string());
    }
    startProcess(mainExePath(), {"--installer-pid=" + std::to_string(pid), "--installer-token=" + token});
    log_->flush();
    log_->log("首次安装完成，安装器退出");
    return true;
  } catch (const std::exception& e) {
    log_->log(std::string("首次安装失败: ") + e.what());
    return false;
  }
}

bool UpdateManager::hasNewerVersion(const std::string& newVersion) {
  std::string local = iniGet("App", "version");
  // A box started straight in its main folder has no record: what it was built
  // as is what is installed, so an older or equal offer is not an update.
  if (local.empty()) local = version_;
  log_->log("本地版本: " + local);
  log_->log("新版本: " + newVersion);
  return compareVersions(newVersion, local) > 0;
}

bool UpdateManager::prepareUpdate(const fs::path& packagePath, const std::string& newVersion) {
  try {
    log_->log("检测更新...");
    if (!hasNewerVersion(newVersion)) {
      log_->log("当前已是最新版本，无需更新");
      return false;
    }
    log_->log("发现新版本: " + newVersion);
    std::string hash = fileCrc32Hex(packagePath);
    if (hash.empty()) {
      log_->log("计算更新包哈希失败，跳过更新");
      return false;
    }
    log_->log("更新包 CRC32: " + hash);
    std::error_code ec;
    fs::create_directories(updateFolder_, ec);
    if (ec) {
      log_->log("创建更新目录失败");
      return false;
    }
    try {
      fs::path temp = updateExePath();
      temp += ".part";
      fs::copy_file(packagePath, temp, fs::copy_options::overwrite_existing);
      // A downloaded package has no execute bit; the launcher must be able to start it.
      fs::permissions(temp,
                      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                          fs::perms::others_exec,
                      fs::perm_options::replace);
      fs::rename(temp, updateExePath());
    } catch (const std::exception& e) {
      log_->log(std::string("复制更新文件失败: ") + e.what());
      return false;
    }
    if (!platform::writeFileAtomic(updateVersionFile(), newVersion + "\nhash=" + hash + "\n")) {
      log_->log("检测更新失败: 写入版本文件失败");
      return false;
    }
    log_->log("更新文件准备完成");
    return true;
  } catch (const std::exception& e) {
    log_->log(std::string("检测更新失败: ") + e.what());
    return false;
  }
}

bool UpdateManager::detectFirstLaunch() {
  try {
    std::string lastVersion = iniGet("Launch", "last_version");
    std::string stamp = iniGet("Launch", "timestamp");
    bool first = false;
    std::string current = lastWriteStamp(platform::currentExecutablePath());
    if (lastVersion.empty()) {
      log_->log("无启动记录，判定为首次启动");
      first = true;
    } else {
      if (compareVersions(lastVersion, version_) != 0) {
        log_->log("版本号变化，判定为升级后首次启动");
        first = true;
      }
      if (!current.empty() && current != stamp) {
        log_->log("exe 文件被覆盖，判定为首次启动");
        first = true;
      }
    }
    iniSet("Launch", "last_version", version_);
    iniSet("Launch", "timestamp", current);
    log_->log("启动记录已更新");
    return first;
  } catch (const std::exception& e) {
    log_->log(std::string("首次启动检测异常: ") + e.what());
    return true;
  }
}

bool UpdateManager::createDesktopShortcut(const std::string& displayName, const fs::path& target) {
  return platform::createDesktopEntry(displayName, target);
}

// A start from outside the main folder and its update folder: a download, or
// a system-wide copy from a package that every menu start runs. Such a copy
// must never put an older program back over the player's box, which may have
// updated itself since it was installed.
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
