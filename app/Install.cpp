// Install, update preparation, version records and launch records.
#include <fmt/format.h>
#include <zlib.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <fstream>

#include "app/FileUtils.h"
#include "platform/Platform.h"
#include "app/UpdateIni.h"
#include "app/UpdateManager.h"

namespace kzu::app {
namespace fs = std::filesystem;

// Example: "  +42x" skips the two blanks and the plus, reads 4 and 2 into 42, stops at the x and
// returns 42. "", "0" and "-5" give nullopt, because a minus stops the digit loop before any digit
// is read.
std::optional<int> parseProcessId(std::string_view text) {
  // _wtoi's reading (leading blanks, a plus sign, the leading digits), but a
  // value that does not fit or is not positive is no process id at all: it
  // must not wrap into some other process's id.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  long long value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
    // The check runs after each digit, so value stays below 10*INT_MAX+10 and the long long never
    // overflows. "2147483648" fails on its last digit.
    if (value > INT_MAX) return std::nullopt;
  }
  if (digits == 0 || value < 1) return std::nullopt;
  return static_cast<int>(value);
}

// True only for an absolute path with a file name whose real folder lies outside the listed system
// trees and which the current user owns. Any error while resolving the folder keeps the installer.
bool installerMayBeDeleted(const fs::path& installer) {
  if (!installer.is_absolute() || !installer.has_filename()) return false;
  // The folder as it really is: a link into /usr is still /usr.
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(installer.parent_path(), ec);
  if (ec) return false;
  static constexpr std::string_view kSystemPrefixes[] = {"/usr",   "/opt",    "/bin", "/sbin", "/lib", "/lib32",
                                                         "/lib64", "/libx32", "/etc", "/boot", "/snap"};
  const std::string f = folder.string();
  for (std::string_view prefix : kSystemPrefixes) {
    // The prefix must end at a separator or at the end of the string. "/opt" and "/opt/x" match,
    // but "/optional" does not, because the character after "/opt" is 'i'.
    if (f.rfind(prefix, 0) == 0 && (f.size() == prefix.size() || f[prefix.size()] == '/')) return false;
  }
  return platform::isOwnedByCurrentUser(installer);
}

// Scans from index 1, past the program name. Each option comes either as two words or as
// name=value, and a later one overwrites an earlier one. Unknown words are ignored. A two-word
// option given as the last word has no value, falls through to the prefix checks and is ignored
// too.
LaunchArgs LaunchArgs::parse(const std::vector<std::string>& argv) {
  LaunchArgs a;
  // A value that is not a process id leaves the field at 0 (no wait).
  auto toInt = [](const std::string& s) { return parseProcessId(s).value_or(0); };
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    bool hasNext = i + 1 < argv.size();
    if (arg == "--immediate-update") {
      a.immediateUpdate = true;
    } else if (arg == "--update-failed") {
      a.updateFailed = true;
    } else if (arg == "--pid" && hasNext) {
      // The ++i consumes the value word so it is not examined again as an option.
      a.pid = toInt(argv[++i]);
    } else if (arg == "--installer-pid" && hasNext) {
      a.installerPid = toInt(argv[++i]);
    } else if (arg == "--installer-token" && hasNext) {
      a.installerToken = argv[++i];
    } else if (arg.rfind("--pid=", 0) == 0) {
      // 6, 16 and 18 are the lengths of the three prefixes, so only the value remains: "--pid=123"
      // gives "123".
      a.pid = toInt(arg.substr(6));
    } else if (arg.rfind("--installer-pid=", 0) == 0) {
      a.installerPid = toInt(arg.substr(16));
    } else if (arg.rfind("--installer-token=", 0) == 0) {
      a.installerToken = arg.substr(18);
    }
  }
  return a;
}

int compareVersions(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& v) {
    std::vector<long long> out;
    size_t start = 0;
    for (;;) {
      size_t dot = v.find('.', start);
      std::string part = v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      long long value = 0;
      for (char c : part) {
        if (c < '0' || c > '9') break;
        // Clamping at every digit keeps a long run of digits from overflowing. Any two such huge
        // fields compare equal.
        value = std::min<long long>(value * 10 + (c - '0'), INT_MAX);
      }
      out.push_back(value);
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    while (out.size() < 3) out.push_back(0);
    return out;
  };
  auto pa = parts(a), pb = parts(b);
  for (int i = 0; i < 3; ++i) {
    if (pa[i] != pb[i]) return pa[i] > pb[i] ? 1 : -1;
  }
  return 0;
}

// Streams the file in 8 KiB chunks through zlib's crc32 and returns eight lowercase hex digits. A
// file that cannot be opened gives an empty string, which prepareUpdate treats as failure. An
// empty file gives "00000000".
std::string fileCrc32Hex(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  uLong crc = ::crc32(0L, Z_NULL, 0);
  char buf[8192];
  // On the last partial chunk, read fails but still sets gcount. The body therefore runs once more
  // for those bytes and then breaks because the stream is no longer good.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(in.gcount()));
    if (!in) break;
  }
  return fmt::format("{:08x}", static_cast<uint32_t>(crc));
}

// Returns the first line without its line ending, or empty when the file cannot be read. That
// first line is the version that prepareUpdate writes.
std::string readVersionFile(const fs::path& path) {
  auto data = platform::readFile(path);
  if (!data) return {};
  return data->substr(0, data->find_first_of("\r\n"));
}

// Returns the text after the first "hash=" up to the line end. For "1.2.3\nhash=0a1b2c3d\n" this
// gives "0a1b2c3d". A file of four bytes or fewer, or one without the marker, gives empty.
std::string readVersionHash(const fs::path& path) {
  auto data = platform::readFile(path);
  if (!data || data->size() <= 4) return {};
  auto pos = data->find("hash=");
  if (pos == std::string::npos) return {};
  std::string rest = data->substr(pos + 5);
  return rest.substr(0, rest.find_first_of("\r\n"));
}

namespace {

// XORs the process id with two steady-clock readings (raw ticks and milliseconds) into eight hex
// digits. In firstInstall, the same value goes into [Cleanup] and onto the main program's command
// line.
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
  // Converting through file_clock::to_sys and formatting with gmtime_r makes the stamp independent
  // of the machine's time zone. A zone change alone therefore never looks like a replaced exe to
  // detectFirstLaunch.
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

// Creates both folders and puts the installer in place as the main executable. It then records
// version and path in [App], and, when installerMayBeDeleted allows it, records the installer
// under [Cleanup]. Finally it starts the installed program. Every failure throws inside the try
// and ends as a logged false.
bool UpdateManager::firstInstall(const fs::path& installerPath) {
  try {
    log_->log("开始首次安装...");
    std::error_code ec;
    fs::create_directories(mainFolder_, ec);
    // The update folder is tried only when the main folder succeeded. Either error is reported
    // under the update folder's path.
    if (!ec) fs::create_directories(updateFolder_, ec);
    if (ec) throw fs::filesystem_error("create_directories", updateFolder_, ec);
    log_->log("目录结构创建完成");
    // Through a temp file and a rename: a running main program keeps its old
    // file and nobody ever sees a half-copied one.
    fs::path temp = mainExePath();
    // The process id in the temp name keeps two installers that run at once from sharing one temp
    // file.
    temp += ".install" + std::to_string(platform::currentProcessId());
    fs::copy_file(installerPath, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temp, mainExePath(), ec);
    if (ec) {
      // The cleanup gets its own error code so that the copy or rename error in ec is the one
      // thrown.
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
    // Nothing is written to [Cleanup] for an installer in a system folder or owned by another
    // user, so that installer stays on disk.
    if (installerMayBeDeleted(installerPath)) {
      iniSet("Cleanup", "pending_delete", installerPath.string());
      iniSet("Cleanup", "installer_pid", std::to_string(pid));
      iniSet("Cleanup", "installer_token", token);
      log_->log(fmt::format("已记录安装器信息 (token: {}), PID: {}", token, pid));
    } else {
      log_->log("安装器不属于当前用户或位于系统目录，安装后保留: " + installerPath.string());
    }
    // Pid and token are passed in name=value form, which LaunchArgs::parse reads into installerPid
    // and installerToken.
    startProcess(mainExePath(), {"--installer-pid=" + std::to_string(pid), "--installer-token=" + token});
    log_->flush();
    log_->log("首次安装完成，安装器退出");
    return true;
  } catch (const std::exception& e) {
    log_->log(std::string("首次安装失败: ") + e.what());
    return false;
  }
}

// True only when newVersion is strictly greater. With "1.4" recorded, an offer of "1.4.0" is not
// newer and "1.4.1" is.
bool UpdateManager::hasNewerVersion(const std::string& newVersion) {
  std::string local = iniGet("App", "version");
  // A box started straight in its main folder has no record: what it was built
  // as is what is installed, so an older or equal offer is not an update.
  if (local.empty()) local = version_;
  log_->log("本地版本: " + local);
  log_->log("新版本: " + newVersion);
  return compareVersions(newVersion, local) > 0;
}

// Order: version check, hash of the package, copy to the update executable, and version file last.
// The version file is written only after the executable's rename has succeeded.
bool UpdateManager::prepareUpdate(const fs::path& packagePath, const std::string& newVersion) {
  try {
    log_->log("检测更新...");
    if (!hasNewerVersion(newVersion)) {
      log_->log("当前已是最新版本，无需更新");
      return false;
    }
    log_->log("发现新版本: " + newVersion);
    // The hash is taken from the source package. It is stored after "hash=" in the version file,
    // which is the line that readVersionHash reads back.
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
      // Copy to .part, set permissions, then rename. The update executable's path only ever holds
      // a complete, executable file.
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

// A start counts as first when there is no record, when the recorded version differs from
// version_, or when the executable's stamp differs from the recorded one. The record is
// overwritten every time, so the next start of the same file returns false. An exception also
// counts as first.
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
      // An empty stamp never triggers this check. It is still stored, so the next readable stamp
      // will differ and count as a first start.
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

}  // namespace kzu::app
