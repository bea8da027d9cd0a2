// How the networking core survives code it calls but does not own: anything a
// callback throws becomes a log line (tag "net", shown on standard error as
// "[net] <where>: <what>") instead of taking a loop or a batch down.
// Lines never carry payload bytes, only what happened and to whom.
#pragma once

#include <exception>

namespace kzu::base {

// Writes "<where>: <what>" as an error of the networking core. Never throws.
void logCallbackFailure(const char* where, const char* what) noexcept;

// Runs `f`, turning anything it throws into a log line "<where>: <what>".
// Returns false when `f` threw. Used at every place where the core calls code
// it does not own, so one faulty callback cannot take a loop or a batch down.
template <typename F>
bool runIsolated(const char* where, F&& f) noexcept {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    logCallbackFailure(where, e.what());
  } catch (...) {
    logCallbackFailure(where, "unknown exception");
  }
  return false;
}

}  // namespace kzu::base
