/*
 * Routes log records to registered sinks under per-tag thresholds. write and writeLimited check
 * enabled, then dispatch builds one Record and hands each text to every sink whose filter matches,
 * all under sinkMutex. The console sink, registered first, formats records by tag through the
 * format helpers. The shared State is created on first use and holds the sink list, thresholds and
 * per-call-site limiters, each behind its own mutex.
 */
#include "support/Log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

namespace kzu::log {
namespace {

struct SinkEntry {
  SinkId id;
  Filter filter;
  Sink sink;
};

bool envSwitchOn(const char* name) {
  const char* value = std::getenv(name);
  // The variable must be set, non-empty and not exactly "0": "1" or "yes" switch it on, while "0"
  // and "" do not.
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

void writeLine(std::FILE* stream, std::string line) {
  // A newline is added only when missing, and the stream is flushed per line so no output waits in
  // a buffer.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

bool serious(Level level) { return level >= Level::Warn; }

// Every subsystem's records in the shape its log always had.
void consoleSink(const Record& r) {
  const std::string_view tag = r.tag;
  if (tag == "gate") {
    writeLine(stdout, format::gateLine(r));
  } else if (tag == "archive") {
    writeLine(serious(r.level) ? stderr : stdout, format::archiveLine(r));
  } else if (tag == "net") {
    writeLine(stderr, "[net] " + std::string(r.text));
  } else if (tag == "ui") {
    writeLine(stderr, std::string(r.text));
  } else if (tag == "update") {
    // The update log writes its own lines; only what the player must see
    // even with that log off reaches the console here.
    if (serious(r.level)) writeLine(stderr, std::string(r.text));
  } else if (tag == "http") {
    // The download engine's diagnostics are written only where a tool asks.
  } else if (tag == "account") {
    writeLine(stdout, std::string(r.text));
  } else {
    writeLine(serious(r.level) ? stderr : stdout, std::string(r.text));
  }
}

struct State {
  std::mutex sinkMutex;  // the sink list, and every sink call
  std::vector<SinkEntry> sinks;
  SinkId nextId = 1;
  SinkId consoleId = 0;

  std::mutex thresholdMutex;
  // std::less<> lets find take a string_view tag without building a std::string.
  std::map<std::string, Level, std::less<>> thresholds;

  std::mutex limiterMutex;
  // Call sites by the address of their file name literal and their line.
  std::map<std::pair<const char*, int>, CallSiteLimiter> limiters;

  State() {
    if (envSwitchOn("KZU_GATE_DEBUG")) thresholds.emplace("gate", Level::Debug);
    if (envSwitchOn("KZU_DEBUG")) thresholds.emplace("ui", Level::Debug);
    consoleId = nextId++;
    // The console sink takes the first id and an empty filter, which matches every tag and origin.
    sinks.push_back({consoleId, {}, consoleSink});
  }
};

// Never destroyed: threads may still log while the process exits.
State& state() {
  static State* s = new State;
  return *s;
}

thread_local bool t_inSink = false;

bool matches(const Filter& f, const Record& r) {
  return (f.tag.empty() || f.tag == r.tag) && (f.origin == nullptr || f.origin == r.origin);
}

void dispatch(Level level, std::string_view tag, std::initializer_list<std::string_view> texts, const Where& where,
              const void* origin) {
  // The flag is per thread, so other threads still wait on the mutex normally; records logged from
  // inside a sink are dropped.
  if (t_inSink) return;  // a sink that logs would wait for itself
  Record r;
  r.level = level;
  r.tag = tag;
  r.where = where;
  r.origin = origin;
  r.time = std::chrono::system_clock::now();
  r.thread = std::this_thread::get_id();
  State& s = state();
  std::lock_guard lock(s.sinkMutex);
  t_inSink = true;
  // All texts of one call go out under a single lock hold, so another thread's record cannot land
  // between writeLimited's note and its line.
  for (std::string_view text : texts) {
    r.text = text;
    for (const SinkEntry& e : s.sinks) {
      if (!matches(e.filter, r)) continue;
      try {
        e.sink(r);
      } catch (...) {
        // A log line is never worth an exception in the writer's path.
      }
    }
  }
  // This line is reached even when a sink throws, since each call is wrapped; otherwise this
  // thread would drop every later record.
  t_inSink = false;
}

}  // namespace

SinkId addSink(Sink sink, Filter filter) {
  State& s = state();
  std::lock_guard lock(s.sinkMutex);
  SinkId id = s.nextId++;
  s.sinks.push_back({id, std::move(filter), std::move(sink)});
  return id;
}

void removeSink(SinkId id) {
  State& s = state();
  Sink doomed;  // destroyed outside the lock: its captures may log
  {
    std::lock_guard lock(s.sinkMutex);
    for (auto it = s.sinks.begin(); it != s.sinks.end(); ++it) {
      if (it->id == id) {
        // Moving the sink out leaves its destruction to the end of the function, after the lock is
        // released.
        doomed = std::move(it->sink);
        s.sinks.erase(it);
        break;
      }
    }
  }
}

SinkId consoleSinkId() {
  State& s = state();
  std::lock_guard lock(s.sinkMutex);
  return s.consoleId;
}

SinkId restoreConsoleSink() {
  State& s = state();
  std::lock_guard lock(s.sinkMutex);
  for (const SinkEntry& e : s.sinks) {
    if (e.id == s.consoleId) return s.consoleId;
  }
  // A removed console sink comes back with a fresh id, so an id saved from consoleSinkId before
  // the removal no longer matches.
  s.consoleId = s.nextId++;
  s.sinks.push_back({s.consoleId, {}, consoleSink});
  return s.consoleId;
}

void setThreshold(std::string_view tag, Level level) {
  State& s = state();
  std::lock_guard lock(s.thresholdMutex);
  auto it = s.thresholds.find(tag);
  if (it != s.thresholds.end()) {
    it->second = level;
  } else {
    s.thresholds.emplace(std::string(tag), level);
  }
}

Level threshold(std::string_view tag) {
  State& s = state();
  std::lock_guard lock(s.thresholdMutex);
  auto it = s.thresholds.find(tag);
  // Tags without a set threshold use Info, so Debug records are dropped unless a threshold or an
  // environment switch lowers it.
  return it != s.thresholds.end() ? it->second : Level::Info;
}

bool enabled(Level level, std::string_view tag) { return level != Level::Off && level >= threshold(tag); }

void write(Level level, std::string_view tag, std::string_view text, Where where, const void* origin) {
  if (!enabled(level, tag)) return;
  dispatch(level, tag, {text}, where, origin);
}

void writeLimited(Level level, std::string_view tag, std::string_view text, Where where) {
  if (!enabled(level, tag)) return;
  std::uint64_t leftOut = 0;
  {
    State& s = state();
    std::lock_guard lock(s.limiterMutex);
    // Limiters are created on the first use of a call site and stay in the map for the rest of the
    // process.
    if (!s.limiters[{where.file.data(), where.line}].admit(CallSiteLimiter::Clock::now(), leftOut)) return;
  }
  if (leftOut == 0) {
    dispatch(level, tag, {text}, where, nullptr);
    return;
  }
  std::string note = fmt::format("(此处另有 {} 行同类日志过于频繁, 已省略)", leftOut);
  dispatch(level, tag, {note, text}, where, nullptr);
}

bool CallSiteLimiter::admit(Clock::time_point now, std::uint64_t& leftOut) {
  // The first call, or the first after kWindow has passed, opens a new window counted from now.
  if (inWindow_ == 0 || now - windowStart_ >= kWindow) {
    windowStart_ = now;
    inWindow_ = 0;
  }
  if (inWindow_ >= kLinesPerWindow) {
    ++refused_;
    return false;
  }
  ++inWindow_;
  // The admitted line reports how many calls were refused since the last admitted one and restarts
  // that count, so refusals carry across windows until a line gets through.
  leftOut = std::exchange(refused_, 0);
  return true;
}

namespace format {
namespace {

std::tm localTime(std::chrono::system_clock::time_point time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace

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

std::string gateLine(const Record& r) {
  std::string_view file = r.where.file;
  size_t slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file = file.substr(slash + 1);
  std::ostringstream thread;
  thread << r.thread;
  std::tm local = localTime(r.time);
  char stamp[32];
  // %F %T gives year-month-day and hour:minute:second in local time.
  std::strftime(stamp, sizeof stamp, "%F %T", &local);
  return fmt::format("{}{} {} {} [{}] {} {}", serious(r.level) ? "LOGE " : "logi ", thread.str(), file, r.where.line,
                     ownerOf(r.where.function), stamp, r.text);
}

std::string archiveLine(const Record& r) {
  // The table is indexed by the level's integer value; its last two entries both read [ERROR].
  static constexpr const char* kPrefix[] = {"[DEBUG] ", "[INFO] ", "[WARN] ", "[ERROR] ", "[ERROR] "};
  return kPrefix[static_cast<int>(r.level)] + std::string(r.text);
}

std::string updateLine(const Record& r, std::string_view prefix) {
  std::tm tm = localTime(r.time);
  // std::tm counts years from 1900 and months from 0, hence the offsets.
  return fmt::format("[{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}] {} {}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, prefix, r.text);
}

}  // namespace format
}  // namespace kzu::log
