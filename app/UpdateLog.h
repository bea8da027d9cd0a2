// Log of the start-up object, over the box's logger (tag "update"): each
// enabled UpdateLog adds a sink for its own records that writes time-stamped
// lines "[YYYY-MM-DD hh:mm:ss] [kzu] message" to standard output and to
// update_log_<time>.txt in the main folder; keeps only the newest files.
// Thread-safe. When switched off, every call returns at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "support/Log.h"

namespace kzu::app {

class UpdateLog {
 public:
  static constexpr std::string_view kTag = "update";

  UpdateLog(bool enabled, std::filesystem::path folder, int retention);
  ~UpdateLog();
  UpdateLog(const UpdateLog&) = delete;
  UpdateLog& operator=(const UpdateLog&) = delete;

  void log(const std::string& message);
  void flush();
  void close();
  bool enabled() const { return enabled_; }
  const std::filesystem::path& filePath() const { return filePath_; }
  const std::string& prefix() const { return prefix_; }

  // Removes update_log_*.txt files of `folder` beyond the newest `retention`.
  static void removeOldLogs(const std::filesystem::path& folder, int retention);

 private:
  void writeLine(const kzu::log::Record& record);

  bool enabled_;
  std::filesystem::path folder_;
  std::filesystem::path filePath_;
  std::string prefix_;
  std::ofstream file_;
  unsigned linesSinceFlush_ = 0;
  std::chrono::steady_clock::time_point lastFlush_;
  int retention_;
  std::mutex mutex_;  // the file, against flush and close from other threads
  kzu::log::SinkId sink_ = 0;
};

}  // namespace kzu::app
