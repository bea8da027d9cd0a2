// The box's one logger. Every subsystem writes records with a level and a
// subsystem tag; sinks decide where they go and how they look.
//
//   kzu::log::info("account", "Login result: {}", ok);
//
// Out of the box one console sink is installed. It writes each subsystem's
// records in the shape that subsystem always had (formatters below): gate
// lines "logi ..." on standard output, archive lines "[INFO] ...", "[net] ..."
// on standard error, the UI's debug output on standard error, and so on. The
// "update" and "http" records have no console form: the update log and the
// tools install their own sinks for them.
//
// A record is dropped before any sink sees it when its level is below its
// tag's threshold (default Info; KZU_GATE_DEBUG lowers "gate" and KZU_DEBUG
// lowers "ui" to Debug when set to a non-empty value other than "0").
//
// Thread rules: every function here may be called from any thread. Sinks run
// one at a time under the logger's lock, so they need no lock of their own and
// lines of two threads never interleave; a sink that logs itself has that
// record dropped, and a sink must not add or remove sinks (it would wait for
// itself). Once removeSink returned, that sink is never called again.
//
// Never put a password, token or key into a record.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace kzu::log {

enum class Level : int { Debug = 0, Info = 1, Warn = 2, Error = 3, Off = 4 };

// Where a record was written; empty when the writer did not say.
struct Where {
  std::string_view file;
  int line = 0;
  std::string_view function;  // __PRETTY_FUNCTION__
};

#define KZU_LOG_HERE \
  ::kzu::log::Where { __FILE__, __LINE__, __PRETTY_FUNCTION__ }

struct Record {
  Level level = Level::Info;
  std::string_view tag;
  std::string_view text;
  Where where;
  // The object that wrote the record, for sinks that belong to one writer
  // (one update log among several); null for most records.
  const void* origin = nullptr;
  std::chrono::system_clock::time_point time;
  std::thread::id thread;
};

using Sink = std::function<void(const Record&)>;
using SinkId = std::uint64_t;

// Which records a sink takes: those of `tag` (empty: every tag) written by
// `origin` (null: by anyone).
struct Filter {
  std::string tag;
  const void* origin = nullptr;
};

SinkId addSink(Sink sink, Filter filter = {});
void removeSink(SinkId id);

// The id of the console sink installed at start (remove it to silence the
// console, add it back with restoreConsoleSink).
SinkId consoleSinkId();
SinkId restoreConsoleSink();

void setThreshold(std::string_view tag, Level level);
Level threshold(std::string_view tag);
bool enabled(Level level, std::string_view tag);

void write(Level level, std::string_view tag, std::string_view text, Where where = {}, const void* origin = nullptr);

// Like write, but at most CallSiteLimiter::kLinesPerWindow records per window
// from one call site (`where.file` by address, and `where.line`); the next
// record admitted after a refusal is preceded by a note of how many were left
// out. For lines a peer can make us write as often as it likes.
void writeLimited(Level level, std::string_view tag, std::string_view text, Where where);

// Formatted only when the tag's threshold lets the level through.
template <typename... Args>
void debug(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Debug, tag)) write(Level::Debug, tag, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void info(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Info, tag)) write(Level::Info, tag, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Warn, tag)) write(Level::Warn, tag, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Error, tag)) write(Level::Error, tag, fmt::format(format, std::forward<Args>(args)...));
}

// Adds a sink for the life of the object.
class ScopedSink {
 public:
  explicit ScopedSink(Sink sink, Filter filter = {}) : id_(addSink(std::move(sink), std::move(filter))) {}
  ~ScopedSink() { removeSink(id_); }
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  SinkId id_;
};

// At most kLinesPerWindow admissions per kWindow. Refusals are counted; the
// next admission reports how many there were. Not thread-safe on its own.
class CallSiteLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kLinesPerWindow = 20;
  static constexpr std::chrono::milliseconds kWindow{1000};

  // True when a line may be written at `now`; `leftOut` then holds the number
  // of lines refused since the previous admitted one.
  bool admit(Clock::time_point now, std::uint64_t& leftOut);

 private:
  Clock::time_point windowStart_{};
  int inWindow_ = 0;
  std::uint64_t refused_ = 0;
};

// Line shapes (without the line end) that some subsystems' logs keep.
namespace format {

// "logi <thread> <file> <line> [<class>] <YYYY-MM-DD hh:mm:ss> <text>",
// "LOGE " for warnings and errors; <file> without its folders.
std::string gateLine(const Record& record);

// The class a function belongs to, from a __PRETTY_FUNCTION__ text: the
// component before the function name ("DataMessage" for
// "void DataMessage::Send(int)"), or the function name itself when free.
std::string ownerOf(std::string_view prettyFunction);

// "[DEBUG] ", "[INFO] ", "[WARN] ", "[ERROR] " + text.
std::string archiveLine(const Record& record);

// "[YYYY-MM-DD hh:mm:ss] <prefix> <text>" in local time.
std::string updateLine(const Record& record, std::string_view prefix);

}  // namespace format

}  // namespace kzu::log
