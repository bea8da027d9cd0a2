#include "ui/pages/BoxHelp.h"

#include "ui/PageManager.h"

namespace kzu::ui {
namespace {
PageRegistration<BoxHelp> registerBoxHelp("BoxHelp");
}  // namespace

BoxHelp::~BoxHelp() {
  if (webview != 0) leave_modal();
}

bool BoxHelp::init(void*) {
  if (!create_window("html/ui_help.html", kWidth, kHeight)) return false;
  hook_window();
  return true;
}

void BoxHelp::onAlert(const char* text) { close_rule(text); }

}  // namespace kzu::ui
