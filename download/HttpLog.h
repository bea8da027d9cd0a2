// Diagnostics of the HTTP client and the download engine.
//
// Messages go to one process-wide sink with a level (1 FATAL, 3 INFO), a tag
// ("FATAL", "INFO ") and the formatted text. By default the sink drops them; a
// tool or a test installs its own. Messages carry URLs but never headers or
// bodies, so no token reaches a sink through here.
#pragma once

#include <functional>
#include <string>

namespace dl {

using LogSink = std::function<void(int level, const char* tag, const std::string& text)>;

// Replaces the sink (empty: drop everything). Thread-safe.
void setLogSink(LogSink sink);

// printf-style; formatted only when a sink is installed.
void logFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dl
