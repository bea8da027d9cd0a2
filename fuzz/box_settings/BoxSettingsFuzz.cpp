// config.ini may be damaged or written by another program: decode anything,
// and whatever decodes must encode and decode to the same record.
#include "support/BoxSettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kzu::BoxSettings settings;
  if (!settings.decode(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  kzu::BoxSettings again;
  if (!again.decode(settings.encode()) || !(again == settings)) std::abort();
  return 0;
}
