/*
 * Writes the update log. The constructor opens a log file named by its local start time, prunes
 * old files and registers a sink with kzu::log that calls writeLine. log() hands each message to
 * kzu::log::write with kTag and this. writeLine prints the line to stdout and appends it to the
 * file under mutex_, while flush and close act only on the file. The destructor removes the sink.
 */
#include "app/UpdateLog.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/Platform.h"

namespace kzu::app {
namespace fs = std::filesystem;

namespace {

std::tm localNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

// "[kzu]" from the main folder, "[kzu launcher]" from a folder named update.
std::string linePrefix() {
  fs::path exe = platform::currentExecutablePath();
  if (exe.empty()) return {};
  std::string name = exe.filename().string();
  std::string parent = exe.parent_path().filename().string();
  // Only the parent folder's name decides, so any executable inside a folder named update is
  // labelled launcher. An empty executable path gives no prefix.
  return parent == "update" ? "[" + name + " launcher]" : "[" + name + "]";
}

}  // namespace

UpdateLog::UpdateLog(bool enabled, fs::path folder, int retention)
    : enabled_(enabled),
      folder_(std::move(folder)),
      lastFlush_(std::chrono::steady_clock::now()),
      retention_(retention) {
  prefix_ = linePrefix();
  if (!enabled_) return;
  if (!folder_.empty()) {
    fs::create_directories(folder_);
    std::tm tm = localNow();
    // The name has one-second resolution. Two starts within the same second append to the same
    // file, because it is opened with std::ios::app.
    filePath_ = folder_ / fmt::format("update_log_{:04d}{:02d}{:02d}_{:02d}{:02d}{:02d}.txt", tm.tm_year + 1900,
                                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    file_.open(filePath_, std::ios::app | std::ios::binary);
    // Pruning runs after the new file is opened, so the new file is among the ones kept.
    removeOldLogs(folder_, retention_);
  }
  // Last: a constructor that threw above leaves no sink pointing at it.
  sink_ = kzu::log::addSink([this](const kzu::log::Record& r) { writeLine(r); }, {std::string(kTag), this});
}

UpdateLog::~UpdateLog() {
  if (sink_ != 0) kzu::log::removeSink(sink_);
}

void UpdateLog::removeOldLogs(const fs::path& folder, int retention) {
  if (retention < 1) return;
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> logs;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    std::string name = entry.path().filename().string();
    // The length check keeps compare's offset in range: 15 is 11 characters for "update_log_" plus
    // 4 for ".txt".
    if (name.rfind("update_log_", 0) != 0 || name.size() < 15 || name.compare(name.size() - 4, 4, ".txt") != 0)
      continue;
    logs.emplace_back(entry.last_write_time(ec), entry.path());
  }
  // Sorted newest first, so every index from retention on is older. With retention 3 and five
  // logs, the two oldest are removed. Removal errors go into ec and are ignored.
  std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = static_cast<size_t>(retention); i < logs.size(); ++i) fs::remove(logs[i].second, ec);
}

void UpdateLog::log(const std::string& message) {
  if (!enabled_) return;
  kzu::log::write(kzu::log::Level::Info, kTag, message, {}, this);
}

// stdout gets every line whether or not a file is open. The file is flushed after each line, so
// linesSinceFlush_ only counts lines since the last flush().
void UpdateLog::writeLine(const kzu::log::Record& record) {
  std::string line = kzu::log::format::updateLine(record, prefix_);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  std::lock_guard<std::mutex> guard(mutex_);
  if (file_.is_open()) {
    file_ << line;
    file_.flush();
    ++linesSinceFlush_;
  }
}

void UpdateLog::flush() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> guard(mutex_);
  if (file_.is_open()) file_.flush();
  linesSinceFlush_ = 0;
  lastFlush_ = std::chrono::steady_clock::now();
}

void UpdateLog::close() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> guard(mutex_);
  if (file_.is_open()) file_.close();
}

}  // namespace kzu::app
