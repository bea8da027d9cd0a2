// Start-up object: decides at each start whether this run installs the box,
// acts as the launcher that applies an update, runs the box as the single main
// program, or leaves. Lives on the entry point's stack for the whole run.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"
#include "app/UpdateLog.h"

namespace kzu::app {

struct LaunchArgs {
  bool immediateUpdate = false;
  int pid = 0;
  int installerPid = 0;
  std::string installerToken;
  // Set by the launcher when it restarts the main program after an update it
  // could not apply; that start then skips update detection (no hand-over loop).
  bool updateFailed = false;

  // argv[0] is skipped; unknown arguments are ignored.
  static LaunchArgs parse(const std::vector<std::string>& argv);
};

// A process id from the command line or update.ini, read like _wtoi (leading
// blanks, "+", the leading digits; the rest ignored) but range-checked: nothing
// when there are no digits or the value is not within 1 to 2147483647.
[[nodiscard]] std::optional<int> parseProcessId(std::string_view text);

// Whether the installer clean-up may delete `installer`: an absolute path of a
// file that belongs to us and does not lie under a system prefix (/usr, /opt,
// ...). A system-wide copy of the box is left alone.
bool installerMayBeDeleted(const std::filesystem::path& installer);

// Three-way version comparison on the first three dot-separated numbers: 1, -1 or 0.
int compareVersions(const std::string& a, const std::string& b);
// CRC-32 (IEEE 802.3) of a whole file as 8 lowercase hex digits; empty when unreadable.
std::string fileCrc32Hex(const std::filesystem::path& path);
// First line of a version file (LF or CR LF); empty when missing or empty.
std::string readVersionFile(const std::filesystem::path& path);
// Text after the first "hash=" up to the line end; empty when absent.
std::string readVersionHash(const std::filesystem::path& path);

class UpdateManager {
 public:
  // mainFolder without trailing separator; never throws.
  UpdateManager(std::filesystem::path mainFolder, std::string exeName, std::string version, bool logging);
  ~UpdateManager();
  UpdateManager(const UpdateManager&) = delete;
  UpdateManager& operator=(const UpdateManager&) = delete;

  // Runs the start-up decision; mainFunction is the box's UI main function.
  // Returns the process exit code.
  int run(const std::vector<std::string>& argv, const std::function<void()>& mainFunction);

  // Install and update records.
  bool firstInstall(const std::filesystem::path& installerPath);
  bool prepareUpdate(const std::filesystem::path& packagePath, const std::string& newVersion);
  bool hasNewerVersion(const std::string& newVersion);
  bool detectFirstLaunch();
  bool createDesktopShortcut(const std::string& displayName, const std::filesystem::path& target);

  // Processes.
  bool startProcess(const std::filesystem::path& exe, const std::vector<std::string>& args);
  bool waitForProcessExit(int pid, int timeoutMs);
  bool isProcessRunning(const std::string& exeName, int excludedPid);
  void restartForUpdate();

  // Paths.
  const std::filesystem::path& mainFolder() const { return mainFolder_; }
  const std::filesystem::path& updateFolder() const { return updateFolder_; }
  const std::string& exeName() const { return exeName_; }
  const std::string& instanceName() const { return instanceName_; }
  const std::string& version() const { return version_; }
  std::filesystem::path updateIniPath() const { return mainFolder_ / "update.ini"; }
  std::filesystem::path mainExePath() const { return mainFolder_ / exeName_; }
  std::filesystem::path updateExePath() const { return updateFolder_ / exeName_; }
  std::filesystem::path updateVersionFile() const { return updateFolder_ / (exeName_ + ".version"); }
  // Lock files of the main program and of the launcher, in the main folder.
  std::filesystem::path mainLockPath() const { return mainFolder_ / (".UpdateManager_" + instanceName_ + ".lock"); }
  std::filesystem::path launcherLockPath() const {
    return mainFolder_ / (".UpdateLauncher_" + instanceName_ + ".lock");
  }
  UpdateLog& log() { return *log_; }
  // The socket a second start knocks on (see platform::WakeChannel).
  std::filesystem::path wakeChannelPath() const { return platform::WakeChannel::pathFor(mainFolder_, instanceName_); }
  // What the running box does when a second start asks it to come forward;
  // runs on the channel's thread. Empty: nothing (before and after the UI).
  void setWakeHandler(std::function<void(const std::string& token)> handler);

 private:
  enum class ModeResult { Run, Leave, Failed };
  ModeResult mainMode(bool detectUpdates);
  ModeResult launcherMode(bool immediateUpdate, int pid);
  // Takes a single-instance lock that belongs to the main folder; a lock that
  // cannot be taken for another reason than a running holder is an error.
  ModeResult acquireLock(std::unique_ptr<platform::FileLock>& lock, const std::filesystem::path& file,
                         const char* busyMessage);
  // A start from outside the main and update folders; returns the exit code.
  int startFromOutside(const std::filesystem::path& current, const std::vector<std::string>& argv);
  void cleanupInstaller();
  void openWakeChannel();
  void cleanupLeftoverUpdateFolder();
  void detectUpdate();
  // Deletes update/<exe> and its version file: a package that failed its check.
  void discardPreparedUpdate();
  std::string iniGet(const std::string& section, const std::string& key);
  void iniSet(const std::string& section, const std::string& key, const std::string& value);

  std::filesystem::path mainFolder_;
  std::filesystem::path updateFolder_;
  std::string exeName_;
  std::string instanceName_;
  std::string version_;
  std::unique_ptr<UpdateLog> log_;
  std::unique_ptr<platform::FileLock> mainLock_;
  std::unique_ptr<platform::FileLock> launcherLock_;
  std::unique_ptr<platform::WakeChannel> wakeChannel_;
  std::mutex wakeMutex_;
  std::function<void(const std::string&)> wakeHandler_;
  std::string installerToken_;
  int waitedPid_ = 0;
  static constexpr const char* kUpdateFailedArg = "--update-failed";
};

}  // namespace kzu::app
