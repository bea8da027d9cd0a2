// Log lines of the login gate client and the game adapters:
//   "logi <thread> <file> <line> [<class>] <YYYY-MM-DD hh:mm:ss> <message>"
// ("LOGE " for errors), written to standard output and flushed line by line.
// Never put a password or any other secret into a message.
//
// A gate decides how often most of these lines are written, so every call
// site is rate-limited (LineLimiter), and the lines written once per packet,
// read or send are debug lines (KZU_LOGD), left out unless debug is on.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kzu::loginlog {

// The class a function belongs to, from a __PRETTY_FUNCTION__ text: the
// component before the function name ("DataMessage" for
// "void DataMessage::Send(int)"), or the function name itself when free.
std::string ownerOf(std::string_view prettyFunction);

// The whole line (without the newline).
std::string formatLine(bool error, std::string_view file, int line, std::string_view prettyFunction,
                       std::string_view message);

// Writes the line unless its call site (file and line) is over its rate.
void writeLine(bool error, std::string_view file, int line, std::string_view prettyFunction,
               std::string_view message);

// Debug lines are on when KZU_GATE_DEBUG is set to a non-empty value other
// than "0" at the first look, or after setDebug(true).
bool debugEnabled();
void setDebug(bool on);

// At most kLinesPerWindow lines per kWindow from one call site. Lines over
// it are counted; the next line admitted reports how many were left out.
class LineLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kLinesPerWindow = 20;
  static constexpr std::chrono::milliseconds kWindow{1000};

  // True when a line may be written at `now`; `leftOut` then holds the number
  // of lines refused since the previous admitted one.
  bool Admit(Clock::time_point now, uint64_t& leftOut);

 private:
  Clock::time_point windowStart_{};
  int inWindow_ = 0;
  uint64_t refused_ = 0;
};

}  // namespace kzu::loginlog

#define KZU_LOGI(...) ::kzu::loginlog::writeLine(false, __FILE__, __LINE__, __PRETTY_FUNCTION__, ::fmt::format(__VA_ARGS__))
#define KZU_LOGE(...) ::kzu::loginlog::writeLine(true, __FILE__, __LINE__, __PRETTY_FUNCTION__, ::fmt::format(__VA_ARGS__))
#define KZU_LOGD(...)                                                                                        \
  do {                                                                                                       \
    if (::kzu::loginlog::debugEnabled())                                                                     \
      ::kzu::loginlog::writeLine(false, __FILE__, __LINE__, __PRETTY_FUNCTION__, ::fmt::format(__VA_ARGS__)); \
  } while (0)
