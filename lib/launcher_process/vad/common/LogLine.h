// Log lines of the login gate client and the game adapters, written to the
// box's logger with the tag "gate". The console shows them as
//   "logi <thread> <file> <line> [<class>] <YYYY-MM-DD hh:mm:ss> <message>"
// ("LOGE " for errors) on standard output, flushed line by line.
// Never put a password or any other secret into a message.
//
// A gate decides how often most of these lines are written, so every call
// site is rate-limited, and the lines written once per packet, read or send
// are debug lines (KZU_LOGD), left out unless the "gate" threshold is Debug
// (KZU_GATE_DEBUG).
#pragma once

#include <fmt/format.h>

#include "support/Log.h"

#define KZU_LOG_GATE_LINE(level, ...)                                                    \
  do {                                                                                   \
    if (::kzu::log::enabled(level, "gate"))                                              \
      ::kzu::log::writeLimited(level, "gate", ::fmt::format(__VA_ARGS__), KZU_LOG_HERE); \
  } while (0)

#define KZU_LOGI(...) KZU_LOG_GATE_LINE(::kzu::log::Level::Info, __VA_ARGS__)
#define KZU_LOGE(...) KZU_LOG_GATE_LINE(::kzu::log::Level::Error, __VA_ARGS__)
#define KZU_LOGD(...) KZU_LOG_GATE_LINE(::kzu::log::Level::Debug, __VA_ARGS__)
