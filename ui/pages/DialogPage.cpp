/*
 * Creates the page's window and hooks it; destruction leaves modal state only when a webview was
 * created.
 */
#include "ui/pages/DialogPage.h"

namespace kzu::ui {

DialogPage::~DialogPage() {
  if (webview != 0) leave_modal();
}

bool DialogPage::init(void*) {
  if (!create_window(html_, width_, height_)) return false;
  hook_window();
  return true;
}

void DialogPage::onAlert(const char* text) { close_rule(text); }

}  // namespace kzu::ui
