// The log of the login gate session's free-form lines (the gate's notes).
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace kzu::gate {

class GateLog {
 public:
  static void Show(std::string_view message);
  template <typename... Args>
  static void GShow(fmt::format_string<Args...> format, Args&&... args) {
    Show(fmt::format(format, std::forward<Args>(args)...));
  }
};

}  // namespace kzu::gate
