// Diagnostics of the HTTP client and the download engine: printf-style calls
// that write to the box's logger with the tag "http", at the error or info
// level. No console sink shows them; a tool that wants them adds a sink
// for "http". Messages carry URLs but never headers or bodies, so no token
// reaches a sink through here.
#pragma once

namespace dl {

inline constexpr const char* kLogTag = "http";

// Formatted only when the logger lets the level through.
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dl
