// 使用说明: the box's own help page, local in the archive, modal over the
// main page. Esc or its ✕ closes it.
#pragma once

#include "ui/pages/DialogPage.h"

namespace kzu::ui {

class BoxHelp : public DialogPage {
 public:
  BoxHelp() : DialogPage("html/ui_help.html", 620, 560) {}
};

}  // namespace kzu::ui
