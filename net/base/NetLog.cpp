/*
 * Logs callback failures under the net tag, swallowing anything the logger itself throws.
 */
#include "net/base/NetLog.h"

#include "support/Log.h"

namespace kzu::base {

void logCallbackFailure(const char* where, const char* what) noexcept {
  try {
    kzu::log::error("net", "{}: {}", where, what);
  } catch (...) {
  }
}

}  // namespace kzu::base
