/*
 * Turns printf-style calls into one formatted string per message and hands it to the logger under
 * kLogTag, at the error or info level.
 */
#include "download/HttpLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "support/Log.h"

namespace dl {
namespace {

void emit(kzu::log::Level level, const char* format, va_list args) {
  if (!kzu::log::enabled(level, kLogTag)) return;
  va_list copy;
  // The sizing pass consumes a va_list, so it measures on a copy and keeps args for the real
  // write.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return;
  std::string text(static_cast<size_t>(n), '\0');
  // The extra byte lets vsnprintf put its terminator on the string's own trailing null, so the
  // text holds exactly n characters.
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  kzu::log::write(level, kLogTag, text);
}

}  // namespace

void logError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(kzu::log::Level::Error, format, args);
  va_end(args);
}

void logInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(kzu::log::Level::Info, format, args);
  va_end(args);
}

}  // namespace dl
