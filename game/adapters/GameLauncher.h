// Starts game clients: the working folder is the client's folder; a Windows
// program (.exe) runs through the Wine command (checked against the client's
// bitness, in the Chinese locale, in the box's prefix), a native one
// directly. Every client's output goes to its game's log file and its end is
// watched (ClientWatch.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "game/adapters/GameInterface.h"

namespace GameInterface {

struct LaunchConfig {
  // Wine command: a path, or a name looked up in PATH.
  std::string wine = "wine";
  // Wine prefix used when the user has not set WINEPREFIX; empty: Wine's default.
  std::filesystem::path winePrefix;
  // Environment entries ("NAME=value") the client gets besides ours.
  std::vector<std::string> environment;
  // Locale of Windows clients (their ANSI code page); empty keeps ours.
  std::string locale = "zh_CN.UTF-8";
  // An end within this time of the start counts as a failed start.
  std::chrono::milliseconds quickExit = std::chrono::seconds(10);
  // The settings of kzu.ini, with the prefix in the main folder.
  static LaunchConfig FromSettings();
};

// Starts `exe` with `args` in the exe's folder, with `environment`
// ("NAME=value") added, and watches it for the game of CurrentClientContext.
// Empty when the exe path is empty or the start fails (the system's error
// text, or what Wine lacks for this client, is returned in *error).
ProcessResult StartProcess(const std::string& exe, const std::vector<std::string>& args, bool showWindow,
                           const LaunchConfig& config, std::string* error = nullptr,
                           const std::vector<std::string>& environment = {});

// Where launch warnings go: standard error until the UI installs its own
// (a "Warning" dialog). The sink may be called on any thread that starts a game.
using WarningSink = std::function<void(const std::string& text)>;
void SetWarningSink(WarningSink sink);

// Starts a game client with its arguments. Each argument reaches the client
// as it is: nothing is split at blanks or tabs, and empty ones stay. A client
// that cannot be read gives an empty result without a message; a failed
// start shows the system's error text as a warning and gives an empty result.
ProcessResult LaunchGame(const std::string& exe, const std::vector<std::string>& args, bool showWindow);
ProcessResult LaunchGame(const std::string& exe, const std::vector<std::string>& args, bool showWindow,
                         const LaunchConfig& config);
// The same with a command line that is the client's one argument (none
// when empty); it is never split.
ProcessResult LaunchGame(const std::string& exe, const std::string& commandLine, bool showWindow);

// Whether a client is a Windows program (started through Wine) rather than
// a native one (started itself, so it must be executable).
bool isWindowsProgram(const std::filesystem::path& exe);

}  // namespace GameInterface
