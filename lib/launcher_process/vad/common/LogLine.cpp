/*
 * Builds and writes console log lines. formatLine puts together one line with the thread, the
 * file's base name, the line, the owning class and the local time. writeLine rate-limits each call
 * site with its own LineLimiter, and when lines were dropped it first writes a note with their
 * count. debugEnabled reads KZU_GATE_DEBUG once and caches the answer in g_debug, which setDebug
 * can override.
 */
#include "LogLine.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

namespace kzu::loginlog {

namespace {

std::atomic<int> g_debug{-1};  // -1: not looked at yet

}  // namespace

// Example: "void kzu::gate::CallbackSlot::Set(ICallback*)" is cut to
// "kzu::gate::CallbackSlot::Set" and gives "CallbackSlot". A free function such as "int main()"
// has no scope and gives "main".
std::string ownerOf(std::string_view pretty) {
  // Drop the parameter list, then the return type in front of the name.
  size_t paren = pretty.find('(');
  std::string_view name = pretty.substr(0, paren);
  size_t blank = name.rfind(' ');
  if (blank != std::string_view::npos) name = name.substr(blank + 1);
  size_t last = name.rfind("::");
  if (last == std::string_view::npos) return std::string(name);
  std::string_view scope = name.substr(0, last);
  size_t prev = scope.rfind("::");
  return std::string(prev == std::string_view::npos ? scope : scope.substr(prev + 2));
}

std::string formatLine(bool error, std::string_view file, int line, std::string_view pretty,
                       std::string_view message) {
  size_t slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file = file.substr(slash + 1);
  std::ostringstream tid;
  tid << std::this_thread::get_id();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%F %T", &local);
  return fmt::format("{}{} {} {} [{}] {} {}", error ? "LOGE " : "logi ", tid.str(), file, line, ownerOf(pretty),
                     stamp, message);
}

bool LineLimiter::Admit(Clock::time_point now, uint64_t& leftOut) {
  // A window restarts when it holds no lines yet or when kWindow has passed since it began. Lines
  // beyond kLinesPerWindow are refused and counted, so that the next admitted line can report how
  // many were dropped.
  if (inWindow_ == 0 || now - windowStart_ >= kWindow) {
    windowStart_ = now;
    inWindow_ = 0;
  }
  if (inWindow_ >= kLinesPerWindow) {
    ++refused_;
    return false;
  }
  ++inWindow_;
  leftOut = std::exchange(refused_, 0);
  return true;
}

void writeLine(bool error, std::string_view file, int line, std::string_view pretty, std::string_view message) {
  static std::mutex mutex;
  // Call sites by the address of their file name literal and their line.
  static std::map<std::pair<const char*, int>, LineLimiter> limiters;
  uint64_t leftOut = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!limiters[{file.data(), line}].Admit(LineLimiter::Clock::now(), leftOut)) return;
  }
  std::string text;
  if (leftOut > 0) {
    text = formatLine(error, file, line, pretty, fmt::format("(此处另有 {} 行同类日志过于频繁, 已省略)", leftOut));
    text.push_back('\n');
  }
  text += formatLine(error, file, line, pretty, message);
  text.push_back('\n');
  // The mutex is taken again so that lines from different threads do not interleave on stdout.
  std::lock_guard<std::mutex> lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool debugEnabled() {
  int on = g_debug.load(std::memory_order_relaxed);
  if (on < 0) {
    const char* env = std::getenv("KZU_GATE_DEBUG");
    on = env && *env && std::string_view(env) != "0" ? 1 : 0;
    int unset = -1;
    // Only the first thread to store a value wins, and an earlier setDebug also beats the
    // environment. The reload returns whichever value stuck.
    g_debug.compare_exchange_strong(unset, on);
    on = g_debug.load();
  }
  return on == 1;
}

void setDebug(bool on) { g_debug.store(on ? 1 : 0); }

}  // namespace kzu::loginlog
