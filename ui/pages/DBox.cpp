#include "DBox.h"

#include "EngineTable.h"
#include "PageManager.h"
#include "ResourceContext.h"

namespace kzu::ui {
namespace {

PageRegistration<DBox> registration("DBox");

}  // namespace

bool DBox::init(void*) {
  content_ = kFrameContent;
  title_ = kTitle;
  if (!create_window("html/ui_notice.html", kWidth, kHeight)) return false;
  hook_window();
  return true;
}

std::string DBox::frame_address() const {
  // The frame page lives beside the notice page; an address relative to the
  // notice page would resolve to html/html/...
  return res::ResourceContext::instance().base_url() + content_;
}

void DBox::onDocumentReady(mbWebFrameHandle) { run_js(webview, frame_script(frame_address(), title_).c_str()); }

// "close", "minimize" and every other text are ignored.
void DBox::onAlert(const char*) {}

}  // namespace kzu::ui
