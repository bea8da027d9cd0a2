// Session tips. The box has no tip window for them; they become log lines.
#pragma once

#include <string_view>

namespace kzu::gate {

class UITips {
 public:
  static void showUITipsGBK(std::string_view text);
};

}  // namespace kzu::gate
