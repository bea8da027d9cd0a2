#include "NetLog.h"

#include <cstdio>
#include <mutex>

namespace kzu::base {

namespace {
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
NetLogSink& currentSink() {
  static NetLogSink sink;
  return sink;
}
}  // namespace

NetLogSink setNetLogSink(NetLogSink sink) {
  std::lock_guard lock(sinkMutex());
  std::swap(currentSink(), sink);
  return sink;
}

void netLog(const std::string& line) {
  // The sink runs under the lock: a sink that is being replaced is never
  // called after setNetLogSink returned.
  std::lock_guard lock(sinkMutex());
  if (currentSink()) {
    currentSink()(line);
    return;
  }
  std::fprintf(stderr, "[net] %s\n", line.c_str());
}

}  // namespace kzu::base
