/*
 * Works out how to run a Windows client under Wine on this machine and prepares the prefix it runs
 * in. PlanWineStart reads the client's PE machine type and locates the Unix loaders behind the
 * Wine command with FindWineLoaders. It also probes the 32-bit loader with CanExecute, then yields
 * either a runner with extra environment or a player-facing text. PrepareWinePrefix runs wineboot
 * and regedit through that runner with WineEnvironment's entries and maps Chinese font names to
 * fontconfig's face. It writes the ready marker last, so IsWinePrefixReady accepts only finished
 * preparations. CanExecute's cache is the one state shared across calls, guarded by a mutex.
 */
#include "game/adapters/WineSetup.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/ChildProcess.h"
#include "platform/Platform.h"

namespace GameInterface {
namespace fs = std::filesystem;

namespace {

// IsWinePrefixReady tests only that this file exists; its content is the runner path that did the
// preparation.
constexpr const char* kReadyMarker = ".kzu-prepared";
// A first wineboot takes ~10 s here, much longer on a loaded machine.
constexpr int kPrepareTimeoutMs = 240 * 1000;
// Bound on each "--version" probe run by CanExecute.
constexpr int kProbeTimeoutMs = 10 * 1000;

// Reads a little-endian 32-bit value. p[3] is widened to uint32_t before its shift so a top byte
// of 0x80 or more stays unsigned, e.g. bytes 01 00 00 80 give 0x80000001.
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// 1 for a 32-bit ELF file, 2 for a 64-bit one, 0 for anything else.
int elfClass(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[5] = {};
  // A file shorter than five bytes, or one that cannot be opened, counts as not ELF.
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return 0;
  if (head[0] != 0x7f || head[1] != 'E' || head[2] != 'L' || head[3] != 'F') return 0;
  // Byte 4 of the ELF header is the class; any value other than 1 or 2 gives 0.
  return head[4] == 1 || head[4] == 2 ? head[4] : 0;
}

bool isFile(const fs::path& p) {
  std::error_code ec;
  // Errors such as a missing file come back through ec and yield false instead of throwing.
  return !p.empty() && fs::is_regular_file(p, ec);
}

// Writes each UTF-16 unit low byte first, e.g. u'A' (0x0041) becomes bytes 41 00.
std::string u16le(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xff));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// The lead byte decides 0 to 3 continuation bytes, each adding six bits. Code points at or above
// U+10000 become surrogate pairs. E.g. U+1F600 less 0x10000 is 0xF600, giving 0xD83D then 0xDE00.
std::u16string widen(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
    cp = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0f : extra == 1 ? c & 0x1f : c;
    // The i + k bound stops reading at the end of the string when a sequence is cut short.
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) cp = cp << 6 | (utf8[i + k] & 0x3f);
    i += 1 + extra;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// The Windows form of a Unix path through Wine's Z: drive.
std::string windowsPath(const fs::path& p) {
  // Absolute first so relative paths land under Z: correctly, e.g. /home/a/kzu-fonts.reg becomes
  // Z:\home\a\kzu-fonts.reg.
  std::string s = "Z:" + fs::absolute(p).string();
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

}  // namespace

// The 4-byte little-endian value at offset 0x3c of the DOS header says where "PE\0\0" sits. The
// two bytes after it are the machine field: 0x014c is x86, 0x8664 is x86-64.
PeKind ReadPeKind(const fs::path& exe) {
  std::ifstream in(exe, std::ios::binary);
  if (!in) return PeKind::Unreadable;
  unsigned char dos[64] = {};
  // A file that opens but is under 64 bytes or lacks "MZ" is NotWindows, not Unreadable.
  if (!in.read(reinterpret_cast<char*>(dos), sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return PeKind::NotWindows;
  uint32_t peAt = le32(dos + 0x3c);
  unsigned char pe[6] = {};
  // An offset past the end of the file makes the seek or read fail, which also gives NotWindows.
  if (!in.seekg(peAt) || !in.read(reinterpret_cast<char*>(pe), sizeof pe)) return PeKind::NotWindows;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return PeKind::NotWindows;
  const unsigned machine = pe[4] | pe[5] << 8;
  if (machine == 0x014c) return PeKind::Windows32;
  if (machine == 0x8664) return PeKind::Windows64;
  return PeKind::OtherMachine;
}

// Resolves the command through PATH, follows symlinks to the real file, then lets that file's ELF
// class choose which install layout to look in.
WineLoaders FindWineLoaders(const std::string& wineCommand) {
  WineLoaders w;
  w.command = kzu::platform::findInPath(wineCommand);
  if (!isFile(w.command)) {
    w.command.clear();
    return w;
  }
  std::error_code ec;
  fs::path real = fs::canonical(w.command, ec);
  // When canonicalising fails, the path as found is examined instead.
  if (ec) real = w.command;
  const int cls = elfClass(real);
  const fs::path dir = real.parent_path();
  // A 32-bit binary means an upstream layout. wine64 beside it is taken only when it really is a
  // 64-bit ELF file.
  if (cls == 1) {
    w.loader32 = real;
    if (elfClass(dir / "wine64") == 2) w.loader64 = dir / "wine64";
    w.layoutKnown = true;
  } else if (cls == 2) {
    w.loader64 = real;
    if (elfClass(dir / "wine") == 1) w.loader32 = dir / "wine";
    // A 64-bit "wine" may be a WoW64 build that runs 32-bit clients itself.
    w.layoutKnown = real.filename() == "wine64" || !w.loader32.empty();
  } else {
    // A script: Debian's keeps its loaders in ../lib/wine beside bin/.
    w.script = true;
    const fs::path lib = dir.parent_path() / "lib" / "wine";
    if (isFile(lib / "wine")) w.loader32 = lib / "wine";
    if (isFile(lib / "wine64")) w.loader64 = lib / "wine64";
    // A script counts as a known layout only if at least one loader was found under lib/wine.
    w.layoutKnown = !w.loader32.empty() || !w.loader64.empty();
  }
  return w;
}

// Only the map access is under the lock; the probe runs outside it, so first calls for one loader
// on two threads may each run it, and the later result is stored.
bool CanExecute(const fs::path& loader) {
  static std::mutex mutex;
  static std::map<fs::path, bool> known;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = known.find(loader); it != known.end()) return it->second;
  }
  auto run = kzu::platform::runToEnd(loader, {"--version"}, {}, kProbeTimeoutMs, 4096);
  // Failing to start, a timeout and a non-zero exit all mean "cannot execute", and that answer is
  // cached as well.
  const bool ok = run.started && !run.timedOut && run.exitCode == 0;
  std::lock_guard<std::mutex> lock(mutex);
  known[loader] = ok;
  return ok;
}

// Checks go from the client file outward: an unreadable or non-x86-Windows file first, then a
// missing Wine command, then the client's bitness.
WinePlan PlanWineStart(const fs::path& exe, const std::string& wineCommand) {
  WinePlan plan;
  const PeKind kind = ReadPeKind(exe);
  if (kind == PeKind::Unreadable) {
    plan.problem = fmt::format("无法读取游戏客户端 {}。", exe.string());
    return plan;
  }
  if (kind == PeKind::NotWindows || kind == PeKind::OtherMachine) {
    plan.problem = fmt::format("{} 不是 x86 的 Windows 程序（文件头不对），无法用 Wine 启动。请重新下载游戏客户端。",
                               exe.filename().string());
    return plan;
  }
  const WineLoaders w = FindWineLoaders(wineCommand);
  if (w.command.empty()) {
    plan.problem = fmt::format(
        "没有找到 Wine（设置 wine={}），Windows 游戏客户端无法启动。\n请安装 Wine：sudo apt install wine wine64",
        wineCommand);
    return plan;
  }
  plan.runner = w.command;
  // Probed for 64-bit clients too, since the runner choice below depends on whether a present
  // 32-bit loader works.
  const bool runs32 = !w.loader32.empty() && CanExecute(w.loader32);
  if (kind == PeKind::Windows32) {
    // With an unknown layout the command is started as it is, e.g. a 64-bit "wine" without a
    // 32-bit sibling, which may run 32-bit clients itself.
    if (!w.layoutKnown || runs32) {
      plan.ok = true;
      return plan;
    }
    // No 32-bit loader means only 64-bit Wine is there. A loader that exists but failed the probe
    // means the system cannot run 32-bit programs.
    if (w.loader32.empty()) {
      plan.problem =
          "这个游戏客户端是 32 位 Windows 程序，需要 32 位 Wine，这台电脑只有 64 位 Wine。\n"
          "请安装：sudo dpkg --add-architecture i386 && sudo apt update && sudo apt install wine32:i386";
    } else {
      plan.problem = fmt::format(
          "这个游戏客户端是 32 位 Windows 程序，但这台电脑的系统不能运行 32 位程序（{} 无法执行），"
          "32 位 Wine 在这里不能工作。\n请在能运行 32 位程序的系统上游戏，或换用 64 位的游戏客户端。",
          w.loader32.string());
    }
    return plan;
  }
  // 64-bit client.
  if (w.layoutKnown && w.loader64.empty()) {
    plan.problem = "这个游戏客户端是 64 位 Windows 程序，需要 64 位 Wine。\n请安装：sudo apt install wine64";
    return plan;
  }
  // The 64-bit loader is started directly, with WINELOADER naming it, when the command is a script
  // or a 32-bit loader exists but cannot run. E.g. a script /usr/bin/wine with lib/wine/wine64
  // beside bin/ gives runner lib/wine/wine64.
  if (!w.loader64.empty() && w.command != w.loader64 && (w.script || (!w.loader32.empty() && !runs32))) {
    plan.runner = w.loader64;
    plan.environment.push_back("WINELOADER=" + w.loader64.string());
  }
  plan.ok = true;
  return plan;
}

fs::path WinePrefixFor(const fs::path& boxPrefix) {
  const char* own = std::getenv("WINEPREFIX");
  // A non-empty WINEPREFIX in the launcher's own environment wins over the box's folder.
  if (own && *own) return own;
  return boxPrefix;
}

bool IsWinePrefixReady(const fs::path& prefix) { return isFile(prefix / kReadyMarker); }

std::vector<std::string> WineEnvironment(const fs::path& prefix, const std::string& locale) {
  std::vector<std::string> env{"WINEPREFIX=" + prefix.string()};
  // LC_ALL is added only for a locale the machine has; otherwise nothing locale-related is added.
  if (!locale.empty() && kzu::platform::isLocaleAvailable(locale)) env.push_back("LC_ALL=" + locale);
  // Errors and warnings stay in the log; the fixme flood does not.
  const char* debug = std::getenv("WINEDEBUG");
  // Left out when WINEDEBUG is already set and non-empty.
  if (!debug || !*debug) env.push_back("WINEDEBUG=fixme-all");
  return env;
}

std::string FindCjkFace() {
  const fs::path fcMatch = kzu::platform::findInPath("fc-match");
  if (fcMatch.empty()) return {};
  // Asks fontconfig for its best match to SimSun for Chinese text. It prints the family on the
  // first line and the face's languages, '|'-separated, on the second.
  auto run =
      kzu::platform::runToEnd(fcMatch, {"-f", "%{family[0]}\n%{lang}", "SimSun:lang=zh-cn"}, {}, 10000, 64 * 1024);
  if (!run.started || run.exitCode != 0) return {};
  const auto nl = run.output.find('\n');
  if (nl == std::string::npos) return {};
  const std::string face = run.output.substr(0, nl);
  // Only a face that holds Chinese counts; fontconfig falls back to anything.
  const std::string langs = "|" + run.output.substr(nl + 1) + "|";
  if (face.empty() || langs.find("|zh-cn|") == std::string::npos) return {};
  return face;
}

std::string FontReplacementsReg(const std::string& face) {
  static const char* const kNames[] = {"宋体", "SimSun", "新宋体",   "NSimSun",
                                       "黑体", "SimHei", "微软雅黑", "Microsoft YaHei"};
  std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n";
  std::string quoted;
  for (char c : face) {
    // Quotes and backslashes in the face are escaped for .reg string syntax, e.g. a\b becomes
    // a\\b.
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  for (const char* name : kNames) text += fmt::format("\"{}\"=\"{}\"\r\n", name, quoted);
  // "\xff\xfe" is the UTF-16LE byte order mark that regedit files start with.
  return "\xff\xfe" + u16le(widen(text));
}

std::string MissingLocaleText(const std::string& locale) {
  const auto dot = locale.find('.');
  // The charmap is the part after the dot, e.g. zh_CN.GB18030 yields "zh_CN.GB18030 GB18030"; a
  // locale without a dot is paired with UTF-8.
  const std::string charmap = dot == std::string::npos ? "UTF-8" : locale.substr(dot + 1);
  return fmt::format(
      "系统没有 {0} 语言环境，游戏里的中文可能显示为乱码（游戏仍会启动）。\n"
      "添加方法：echo '{0} {1}' | sudo tee -a /etc/locale.gen && sudo locale-gen",
      locale, charmap);
}

PrepareResult PrepareWinePrefix(const WinePlan& plan, const fs::path& prefix, const std::string& locale,
                                const fs::path& logFile) {
  PrepareResult result;
  std::error_code ec;
  fs::create_directories(prefix, ec);
  // The old marker is removed first, so a preparation that fails or is cut off leaves the prefix
  // not ready.
  fs::remove(prefix / kReadyMarker, ec);
  kzu::platform::StartOptions options;
  options.extraEnvironment = WineEnvironment(prefix, locale);
  // The plan's entries follow WineEnvironment's, so a WINELOADER from the plan is passed to
  // wineboot and regedit.
  options.extraEnvironment.insert(options.extraEnvironment.end(), plan.environment.begin(), plan.environment.end());
  // No Mono or Gecko installer dialogs (clients of this kind need neither), and
  // no desktop menu entries for Wine's own programs in the player's home.
  options.extraEnvironment.push_back("WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d");
  std::string log;
  auto boot = kzu::platform::runToEnd(plan.runner, {"wineboot", "-u"}, options, kPrepareTimeoutMs);
  log += "$ wine wineboot -u\n" + boot.output;
  // Wine's server writes the registry files when it ends, so they may not be
  // there yet; wineboot's own answer is what counts.
  if (!boot.started || boot.timedOut || boot.exitCode != 0) {
    // The text says which way it failed: not started gives the system error, a timeout gives 超时,
    // otherwise the exit code.
    result.problem = boot.started ? fmt::format("wineboot 没有完成（{}）",
                                                boot.timedOut ? "超时" : "退出码 " + std::to_string(boot.exitCode))
                                  : "wineboot: " + kzu::platform::systemErrorText(boot.error);
  } else {
    const std::string face = FindCjkFace();
    if (!face.empty()) {
      const fs::path reg = prefix / "kzu-fonts.reg";
      if (kzu::platform::writeFileAtomic(reg, FontReplacementsReg(face))) {
        auto edit =
            kzu::platform::runToEnd(plan.runner, {"regedit", "/S", windowsPath(reg)}, options, kPrepareTimeoutMs);
        log += "$ wine regedit /S kzu-fonts.reg (" + face + ")\n" + edit.output;
        // A failed font mapping does not fail the preparation; only fontsMapped records it.
        result.fontsMapped = edit.started && !edit.timedOut && edit.exitCode == 0;
      }
    } else {
      log += "fontconfig gave no Chinese face: font names stay unmapped\n";
    }
    // The marker is written last; ok depends only on wineboot succeeding and this write.
    result.ok = kzu::platform::writeFileAtomic(prefix / kReadyMarker, plan.runner.string() + "\n");
    if (!result.ok) result.problem = "无法写入 " + (prefix / kReadyMarker).string();
  }
  // The log is written whatever the outcome, so a failed wineboot's output is kept; its folder is
  // created first.
  fs::create_directories(logFile.parent_path(), ec);
  (void)kzu::platform::writeFileAtomic(logFile, log);
  return result;
}

}  // namespace GameInterface
