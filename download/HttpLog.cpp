#include "HttpLog.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace dl {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<LogSink>& sinkSlot() {
  static std::shared_ptr<LogSink> sink;
  return sink;
}

void emit(int level, const char* tag, const char* format, va_list args) {
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard lock(sinkMutex());
    sink = sinkSlot();
  }
  if (!sink) return;
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return;
  std::string text(static_cast<size_t>(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  (*sink)(level, tag, text);
}

}  // namespace

void setLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex());
  sinkSlot() = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
}

void logFatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(1, "FATAL", format, args);
  va_end(args);
}

void logInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(3, "INFO ", format, args);
  va_end(args);
}

}  // namespace dl
