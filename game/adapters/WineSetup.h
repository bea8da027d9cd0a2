// What a Windows client needs before Wine can start it: the right kind of
// Wine for the client's bitness, a prepared prefix with the Chinese font
// names mapped, and the Chinese locale. Each check gives the player a clear
// text (what is missing and what adds it) instead of a silent nothing.
//
// Threads: the checks are quick and may run on the UI thread, except
// PrepareWinePrefix, which takes seconds (wineboot) and runs on a worker.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace GameInterface {

enum class PeKind { Unreadable, NotWindows, Windows32, Windows64, OtherMachine };
// The program kind from the PE header (machine field) of a file.
PeKind ReadPeKind(const std::filesystem::path& exe);

// The Unix loaders behind a Wine command. Debian's /usr/bin/wine is a script
// over <prefix>/lib/wine/{wine,wine64}; an upstream install has bin/wine
// (32-bit) beside bin/wine64.
struct WineLoaders {
  std::filesystem::path command;  // the command found; empty when none
  std::filesystem::path loader32;
  std::filesystem::path loader64;
  bool layoutKnown = false;  // the loaders were looked for where this kind of install keeps them
  bool script = false;       // the command is a script over the loaders
};
WineLoaders FindWineLoaders(const std::string& wineCommand);

// Whether a 32-bit loader can execute on this machine (a kernel without 32-bit
// support gives "Exec format error"). Probed once per loader and remembered.
bool CanExecute(const std::filesystem::path& loader);

struct WinePlan {
  bool ok = false;
  std::string problem;                   // the player's text when !ok
  std::filesystem::path runner;          // the program to start: the command or a loader
  std::vector<std::string> environment;  // what the runner needs besides ours
};
// How to start `exe` with the Wine command: fails with a clear text for a
// machine without Wine, a client that is no Windows program, and a 32- or
// 64-bit client the installed Wine cannot run. A 64-bit client goes straight
// to the 64-bit loader behind a script command: the script would pick a 32-bit
// loader that cannot run here, or fill the client's log with its wine32 hint.
WinePlan PlanWineStart(const std::filesystem::path& exe, const std::string& wineCommand);

// The prefix the box uses: WINEPREFIX when the player set one, else
// <main folder>/wine.
std::filesystem::path WinePrefixFor(const std::filesystem::path& boxPrefix);
// A prefix is ready once its preparation finished (the marker is written last,
// so a preparation that was cut half way is done again).
bool IsWinePrefixReady(const std::filesystem::path& prefix);

struct PrepareResult {
  bool ok = false;
  std::string problem;
  bool fontsMapped = false;
};
// wineboot, then the font names Chinese clients ask for mapped to the CJK face
// fontconfig gives; output into `logFile`. Blocks for seconds.
PrepareResult PrepareWinePrefix(const WinePlan& plan, const std::filesystem::path& prefix, const std::string& locale,
                                const std::filesystem::path& logFile);

// The CJK face fontconfig gives for Chinese text; empty without fontconfig or
// such a font.
std::string FindCjkFace();
// A regedit file (UTF-16 with BOM) mapping 宋体/SimSun, 新宋体/NSimSun,
// 黑体/SimHei and 微软雅黑/Microsoft YaHei to `face`.
std::string FontReplacementsReg(const std::string& face);

// The player's text for a missing locale, with the command that adds it.
std::string MissingLocaleText(const std::string& locale);

// Environment entries every Wine start of the box gets: the prefix, the
// locale (when the machine has it) and Wine's log channels without fixme noise.
std::vector<std::string> WineEnvironment(const std::filesystem::path& prefix, const std::string& locale);

}  // namespace GameInterface
