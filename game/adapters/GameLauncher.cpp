#include "game/adapters/GameLauncher.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "lib/launcher_process/vad/common/LogLine.h"
#include "platform/Platform.h"
#include "support/Settings.h"

namespace GameInterface {
namespace fs = std::filesystem;

bool isWindowsProgram(const fs::path& exe) {
  std::string ext = exe.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".exe";
}

namespace {

// The program a command name stands for: itself when it holds a separator,
// else the first match in PATH.
fs::path findProgram(const std::string& command) {
  if (command.find('/') != std::string::npos) return command;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / command;
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

std::mutex g_sinkMutex;
WarningSink g_sink;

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
  c.wine = kzu::Settings::current().wine;
  c.winePrefix = kzu::platform::mainFolder() / "wine";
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
  fs::path program = fs::absolute(exe);
  kzu::platform::StartOptions options;
  options.workingFolder = program.parent_path();
  options.extraEnvironment = environment;
  std::vector<std::string> argv;
  fs::path runner = program;
  if (isWindowsProgram(program)) {
    runner = findProgram(config.wine);
    if (runner.empty()) {
      if (error) *error = config.wine + ": " + kzu::platform::systemErrorText(ENOENT);
      return std::nullopt;
    }
    argv.push_back(program.string());
    options.extraEnvironment.push_back("WINEDEBUG=-all");
    const char* userPrefix = std::getenv("WINEPREFIX");
    if ((!userPrefix || !*userPrefix) && !config.winePrefix.empty()) {
      std::error_code ec;
      fs::create_directories(config.winePrefix, ec);
      options.extraEnvironment.push_back("WINEPREFIX=" + config.winePrefix.string());
    }
  }
  argv.insert(argv.end(), args.begin(), args.end());
  auto started = kzu::platform::startProcess(runner, argv, options);
  if (!started.ok) {
    std::string text = kzu::platform::systemErrorText(started.error);
    if (error) *error = runner == program ? text : config.wine + ": " + text;
    return std::nullopt;
  }
  return started.pid;
}

ProcessResult LaunchGame(const std::string& exe, const std::vector<std::string>& args, bool showWindow,
                         const LaunchConfig& config) {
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
  if (!commandLine.empty()) args.push_back(commandLine);
  return LaunchGame(exe, args, showWindow);
}

}  // namespace GameInterface
