// The archive logger: one process-wide level, lines with a fixed prefix.
// Level (default 1): DEBUG lines go to standard output below 1, INFO lines at 1
// or below, ERROR lines go to standard error at 3 or below. Thread-safe.
#pragma once

#include <string_view>

namespace kzu::res::archive_log {

int level();
void set_level(int level);

void debug(std::string_view text);
void info(std::string_view text);
void error(std::string_view text);

}  // namespace kzu::res::archive_log
