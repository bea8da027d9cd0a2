// The archive's log level, over the box's logger (tag "archive").
// Level (default 1): DEBUG lines are written below 1, INFO lines at 1 or
// below, ERROR lines at 3 or below. The console shows them as
// "[DEBUG] "/"[INFO] " lines on standard output and "[ERROR] " lines on
// standard error. Thread-safe.
#pragma once

#include <string_view>

namespace kzu::res::archive_log {

int level();
void set_level(int level);

void debug(std::string_view text);
void info(std::string_view text);
void error(std::string_view text);

}  // namespace kzu::res::archive_log
