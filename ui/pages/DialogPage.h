// A dialog page of the box: one local HTML page in a window of its own fixed
// size, opened modal over the main page (PageManager::open_modal_page). The
// alert "close" (Esc or its ✕) closes it, and on its way out it gives the main
// window back its input. A dialog adds only what its page asks of the box.
#pragma once

#include "ui/UIStudioExpand.h"

namespace kzu::ui {

class DialogPage : public UIStudioExpand {
 public:
  ~DialogPage() override;
  bool init(void* arg) override;
  void onAlert(const char* text) override;

 protected:
  // html: the page's archive name, e.g. "html/ui_help.html".
  DialogPage(const char* html, int width, int height) : html_(html), width_(width), height_(height) {}

 private:
  const char* html_;
  int width_;
  int height_;
};

}  // namespace kzu::ui
