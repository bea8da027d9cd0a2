// Free-form log lines of the login gate session.
#pragma once

#include <fmt/format.h>

#include <string_view>

class GPUDefine {
 public:
  static void Show(std::string_view message);
  template <typename... Args>
  static void GShow(fmt::format_string<Args...> format, Args&&... args) {
    Show(fmt::format(format, std::forward<Args>(args)...));
  }
};
