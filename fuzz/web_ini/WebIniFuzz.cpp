// Setup texts from the network: parse, then render the welcome list.
#include "game/catalogue/WebIni.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kzu::game::web_ini setup;
  (void)setup.parse(std::string_view(reinterpret_cast<const char*>(data), size));
  setup.welcome_page_html();
  return 0;
}
