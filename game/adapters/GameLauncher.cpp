/*
 * Starts game clients for the adapters and reports failed starts. LaunchGame first checks that the
 * client file can be read. StartProcess then builds the argument list and environment, runs
 * Windows clients through the runner that PlanWineStart picks, sends output to the game's log file
 * and hands the child to WatchClient. A failed start becomes a log line and a warning through the
 * sink set by SetWarningSink, which a mutex guards because any starting thread may read it.
 */
#include "game/adapters/GameLauncher.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "game/adapters/ClientWatch.h"
#include "game/adapters/WineSetup.h"
#include "lib/launcher_process/vad/common/LogLine.h"
#include "platform/ChildProcess.h"
#include "platform/Platform.h"
#include "support/Settings.h"

namespace GameInterface {
namespace fs = std::filesystem;

// Compares the extension without regard to case: "Client.EXE" gives ".exe" and counts, while
// "client" with no extension does not.
bool isWindowsProgram(const fs::path& exe) {
  std::string ext = exe.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".exe";
}

namespace {

std::mutex g_sinkMutex;
WarningSink g_sink;

// The sink is copied under the lock and called outside it, so a slow sink does not hold the lock
// and a sink that installs another one does not deadlock.
void showWarning(const std::string& text) {
  WarningSink sink;
  {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    sink = g_sink;
  }
  if (sink) {
    sink(text);
    return;
  }
  std::fprintf(stderr, "Warning: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

void SetWarningSink(WarningSink sink) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_sink = std::move(sink);
}

LaunchConfig LaunchConfig::FromSettings() {
  LaunchConfig c;
  const auto& settings = kzu::Settings::current();
  c.wine = settings.wine;
  c.winePrefix = kzu::platform::mainFolder() / "wine";
  c.locale = settings.wine_locale;
  c.quickExit = std::chrono::seconds(settings.client_quick_exit_seconds);
  return c;
}

ProcessResult StartProcess(const std::string& exe, const std::vector<std::string>& args, bool /*showWindow*/,
                           const LaunchConfig& config, std::string* error,
                           const std::vector<std::string>& environment) {
  // There is no console window to hide on Linux; the show flag has nothing to do.
  if (exe.empty()) {
    if (error) *error = kzu::platform::systemErrorText(ENOENT);
    return std::nullopt;
  }
  // An absolute path makes the working folder, and the program path handed to Wine, independent of
  // the launcher's current folder.
  fs::path program = fs::absolute(exe);
  kzu::platform::StartOptions options;
  options.workingFolder = program.parent_path();
  std::vector<std::string> argv;
  fs::path runner = program;
  const bool windows = isWindowsProgram(program);
  if (windows) {
    WinePlan plan = PlanWineStart(program, config.wine);
    if (!plan.ok) {
      if (error) *error = plan.problem;
      return std::nullopt;
    }
    runner = plan.runner;
    argv.push_back(program.string());
    const fs::path prefix = WinePrefixFor(config.winePrefix);
    if (!prefix.empty()) {
      std::error_code ec;
      fs::create_directories(prefix, ec);
      options.extraEnvironment = WineEnvironment(prefix, config.locale);
    } else {
      options.extraEnvironment = WineEnvironment({}, config.locale);
      // With no prefix, the first entry of the list WineEnvironment builds is dropped and the rest
      // are kept.
      options.extraEnvironment.erase(options.extraEnvironment.begin());
    }
    options.extraEnvironment.insert(options.extraEnvironment.end(), plan.environment.begin(), plan.environment.end());
  }
  options.extraEnvironment.insert(options.extraEnvironment.end(), environment.begin(), environment.end());
  argv.insert(argv.end(), args.begin(), args.end());

  const ClientContext context = CurrentClientContext();
  ClientEnd end;
  // Without a current client context the game is named after the exe's stem (".../Client.exe"
  // gives "Client"), and the end is not tracked.
  end.game = context.game.empty() ? program.stem().string() : context.game;
  end.zone = context.zone;
  end.tracked = !context.game.empty();
  end.exe = program;
  end.windows = windows;
  end.log = ClientLogFile(end.game, windows);
  std::error_code ec;
  fs::create_directories(end.log.parent_path(), ec);
  end.start =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto started = kzu::platform::startChild(runner, argv, options, end.log);
  if (!started.ok) {
    std::string text = kzu::platform::systemErrorText(started.error);
    // When Wine runs the client, the runner's path comes before the system text, so the message
    // names the program that could not start, as in "/usr/bin/wine: <system text>".
    if (error) *error = runner == program ? text : runner.string() + ": " + text;
    return std::nullopt;
  }
  WatchClient(started.pid, std::move(end), config.quickExit);
  return started.pid;
}

ProcessResult LaunchGame(const std::string& exe, const std::vector<std::string>& args, bool showWindow,
                         const LaunchConfig& config) {
  // An empty path or a file that cannot be opened gives an empty result with no log line and no
  // warning.
  if (exe.empty() || !std::ifstream(exe, std::ios::binary)) return std::nullopt;
  std::string error;
  auto result = StartProcess(exe, args, showWindow, config, &error, config.environment);
  if (!result) {
    KZU_LOGE("启动游戏失败 {}: {}", exe, error);
    showWarning(error);
  }
  return result;
}

ProcessResult LaunchGame(const std::string& exe, const std::vector<std::string>& args, bool showWindow) {
  return LaunchGame(exe, args, showWindow, LaunchConfig::FromSettings());
}

ProcessResult LaunchGame(const std::string& exe, const std::string& commandLine, bool showWindow) {
  std::vector<std::string> args;
  // Empty text gives no argument at all rather than one empty argument.
  if (!commandLine.empty()) args.push_back(commandLine);
  return LaunchGame(exe, args, showWindow);
}

}  // namespace GameInterface
