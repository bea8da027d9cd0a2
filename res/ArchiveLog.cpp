#include "ArchiveLog.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace kzu::res::archive_log {
namespace {

std::atomic<int> g_level{1};
std::mutex g_write_mutex;

void write(std::FILE* stream, const char* prefix, std::string_view text) {
  std::string line = prefix;
  line.append(text);
  line.push_back('\n');
  // One write per line so lines of two threads never interleave.
  std::lock_guard lock(g_write_mutex);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

int level() { return g_level.load(); }
void set_level(int level) { g_level.store(level); }

void debug(std::string_view text) {
  if (level() < 1) write(stdout, "[DEBUG] ", text);
}
void info(std::string_view text) {
  if (level() <= 1) write(stdout, "[INFO] ", text);
}
void error(std::string_view text) {
  if (level() <= 3) write(stderr, "[ERROR] ", text);
}

}  // namespace kzu::res::archive_log
