/*
 * Keeps the archive's numeric log level and turns it into a threshold of the shared logger for the
 * "archive" tag. The debug, info and error functions write through that logger, which applies the
 * threshold.
 */
#include "res/ArchiveLog.h"

#include <atomic>

#include "support/Log.h"

namespace kzu::res::archive_log {
namespace {

constexpr std::string_view kTag = "archive";
std::atomic<int> g_level{1};

}  // namespace

int level() { return g_level.load(); }

void set_level(int level) {
  // Example: 2 maps to Error, 5 to Off, and 0 or any negative value to Debug.
  g_level.store(level);
  // INFO is written at 1 or below only, so 2 and 3 leave just the errors.
  log::Level threshold = level < 1    ? log::Level::Debug
                         : level == 1 ? log::Level::Info
                         : level <= 3 ? log::Level::Error
                                      : log::Level::Off;
  log::setThreshold(kTag, threshold);
}

void debug(std::string_view text) { log::write(log::Level::Debug, kTag, text); }
void info(std::string_view text) { log::write(log::Level::Info, kTag, text); }
void error(std::string_view text) { log::write(log::Level::Error, kTag, text); }

}  // namespace kzu::res::archive_log
