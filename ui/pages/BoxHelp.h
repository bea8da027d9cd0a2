// 使用说明: the box's own help page, local in the archive, modal over the
// main page. Esc or its ✕ closes it.
#pragma once

#include "ui/UIStudioExpand.h"

namespace kzu::ui {

class BoxHelp : public UIStudioExpand {
 public:
  static constexpr int kWidth = 620;
  static constexpr int kHeight = 560;
  ~BoxHelp() override;
  bool init(void* arg) override;
  void onAlert(const char* text) override;
};

}  // namespace kzu::ui
