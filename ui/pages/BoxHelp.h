// 使用说明: the box's own help page, local in the archive, modal over the
// main page. Esc or its ✕ closes it.
#pragma once

#include "ui/pages/DialogPage.h"

namespace kzu::ui {

class BoxHelp : public DialogPage {
 public:
  static constexpr int kWidth = 620;
  static constexpr int kHeight = 560;
  BoxHelp() : DialogPage("html/ui_help.html", kWidth, kHeight) {}
};

}  // namespace kzu::ui
