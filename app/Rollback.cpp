/*
 * Implements the rollback records in update.ini's [Rollback] section, through get and set on the
 * manager's ini path. Program copies go through a .part file and a rename. keepPreviousProgram
 * opens a trial, rollBackIfFailing counts starts against it and restores the kept program, and
 * markGoodStart closes it. mayHandOver and handOverReached keep a separate counter for hand-overs
 * to the launcher. A failed set is only logged, and callers carry on.
 */
#include "app/Rollback.h"

#include <cstdlib>
#include <system_error>

#include "app/UpdateIni.h"
#include "app/UpdateManager.h"

namespace kzu::app {
namespace {

namespace fs = std::filesystem;
constexpr const char* kSection = "Rollback";

std::string get(const UpdateManager& m, const char* key) { return iniRead(m.updateIniPath(), kSection, key); }

// The failure is logged with its key and is not reported to the caller.
void set(UpdateManager& m, const char* key, const std::string& value) {
  if (!iniWrite(m.updateIniPath(), kSection, key, value)) m.log().log(std::string("写入 update.ini 失败: ") + key);
}

// The running program may be the target: a copy beside it, then a rename,
// never a write into the executable itself.
bool copyProgram(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::path temp = to;
  temp += ".part";
  fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec)
    fs::permissions(temp,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::replace, ec);
  if (!ec) fs::rename(temp, to, ec);
  if (ec) fs::remove(temp, ec);
  return !ec;
}

}  // namespace

fs::path previousExePath(const UpdateManager& manager) {
  return manager.mainFolder() / (manager.exeName() + ".previous");
}

// Both values must be non-empty, and equality uses compareVersions, so "1.2" and "1.2.0" count as
// the same refused version.
bool isRefusedVersion(const UpdateManager& manager, const std::string& version) {
  const std::string refused = get(manager, "refused_version");
  return !refused.empty() && !version.empty() && compareVersions(version, refused) == 0;
}

bool keepPreviousProgram(UpdateManager& manager, const std::string& oldVersion, const std::string& newVersion) {
  std::error_code ec;
  // With no main executable, or a failed copy, trial_version is cleared. rollBackIfFailing then
  // does not count starts of a program that has no kept copy to return to.
  if (!fs::exists(manager.mainExePath(), ec) || !copyProgram(manager.mainExePath(), previousExePath(manager))) {
    manager.log().log("保留旧版本程序失败，本次更新没有回退");
    set(manager, "trial_version", "");
    return false;
  }
  set(manager, "previous_version", oldVersion);
  set(manager, "trial_version", newVersion);
  set(manager, "trial_starts", "0");
  manager.log().log("已保留旧版本程序 " + oldVersion + ": " + previousExePath(manager).string());
  return true;
}

bool rollBackIfFailing(UpdateManager& manager) {
  const std::string trial = get(manager, "trial_version");
  if (trial.empty()) return false;
  // The launcher recorded the trial version as installed; anything else means
  // the program was replaced since, and the record is stale.
  if (compareVersions(trial, iniRead(manager.updateIniPath(), "App", "version")) != 0) {
    // Another program than the one on trial runs here: its record is stale.
    set(manager, "trial_version", "");
    return false;
  }
  // atoi gives 0 for a missing count. Trace: a fresh trial stores 0, the first start writes 1 and
  // the second writes 2. The third start sees 2 and rolls back.
  const int starts = std::atoi(get(manager, "trial_starts").c_str());
  if (starts < 2) {
    set(manager, "trial_starts", std::to_string(starts + 1));
    return false;
  }
  const std::string previous = get(manager, "previous_version");
  manager.log().log("新版本 " + trial + " 连续 " + std::to_string(starts) + " 次启动未成功，回退到 " + previous);
  // When the restore fails, the trial is dropped so later starts do not keep retrying it.
  if (!copyProgram(previousExePath(manager), manager.mainExePath())) {
    manager.log().log("回退失败: 无法恢复 " + previousExePath(manager).string());
    set(manager, "trial_version", "");
    return false;
  }
  // [App] version goes back to the previous version. Otherwise the trial check above would compare
  // against the refused version.
  if (!iniWrite(manager.updateIniPath(), "App", "version", previous))
    manager.log().log("写入 update.ini 失败: version");
  set(manager, "refused_version", trial);
  set(manager, "trial_version", "");
  set(manager, "trial_starts", "");
  manager.log().log("已回退到 " + previous + "，版本 " + trial + " 不再下载");
  return true;
}

bool mayHandOver(UpdateManager& manager, const std::string& version) {
  int count = 0;
  // The count carries over only while the same version is handed over; a different version starts
  // again from 0. Counts 0 and 1 allow the hand-over and store 1 and 2. The third call sees 2 and
  // refuses.
  if (get(manager, "handover_version") == version) count = std::atoi(get(manager, "handover_count").c_str());
  if (count >= 2) {
    manager.log().log("新版本 " + version + " 连续 " + std::to_string(count) + " 次未能接手更新，放弃该版本，不再下载");
    set(manager, "refused_version", version);
    set(manager, "handover_version", "");
    set(manager, "handover_count", "");
    return false;
  }
  set(manager, "handover_version", version);
  set(manager, "handover_count", std::to_string(count + 1));
  return true;
}

// Clears the counter only when one is set, which avoids two file rewrites on every launcher run.
void handOverReached(UpdateManager& manager) {
  if (get(manager, "handover_version").empty()) return;
  set(manager, "handover_version", "");
  set(manager, "handover_count", "");
}

// Takes the folder instead of a manager and ignores write failures. It does nothing when no trial
// is open.
void markGoodStart(const fs::path& mainFolder) {
  const fs::path ini = mainFolder / "update.ini";
  if (iniRead(ini, kSection, "trial_version").empty()) return;
  (void)iniWrite(ini, kSection, "trial_version", "");
  (void)iniWrite(ini, kSection, "trial_starts", "");
}

}  // namespace kzu::app
