// Server list texts from the network: parse with the refresh keys and render.
// The two conversion errors are the parser's documented answer to a bad
// refresh value; anything else escaping is a finding.
#include "game/catalogue/ServerListPage.h"
#include "game/catalogue/ServerListParser.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int refresh = 0;
  try {
    kzu::game::ParseServerList(text, &refresh);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  kzu::game::RenderServerListPage(text, true);
  return 0;
}
