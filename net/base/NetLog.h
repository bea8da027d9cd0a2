// The networking core's one log: lines go to standard error with a "[net] "
// prefix, or to a sink installed by the program (tests collect them there).
// Thread-safe. Lines never carry payload bytes, only what happened and to whom.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace kzu::base {

using NetLogSink = std::function<void(const std::string& line)>;

// Installs `sink` (empty: back to standard error); returns the previous one.
NetLogSink setNetLogSink(NetLogSink sink);
void netLog(const std::string& line);

// Runs `f`, turning anything it throws into a log line "<where>: <what>".
// Returns false when `f` threw. Used at every place where the core calls code
// it does not own, so one faulty callback cannot take a loop or a batch down.
template <typename F>
bool runIsolated(const char* where, F&& f) noexcept {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    try {
      netLog(std::string(where) + ": " + e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      netLog(std::string(where) + ": unknown exception");
    } catch (...) {
    }
  }
  return false;
}

}  // namespace kzu::base
