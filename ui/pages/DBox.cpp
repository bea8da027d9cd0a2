#include "ui/pages/DBox.h"

#include <string_view>

#include "ui/EngineTable.h"
#include "ui/PageManager.h"

namespace kzu::ui {
namespace {

PageRegistration<DBox> registration("DBox");

constexpr int kWaitForMainMs = 100;
// Whether the box's update is on its way (UI thread only).
bool updateRunning = false;

}  // namespace

bool DBox::init(void*) {
  content_ = kFrameContent;
  title_ = kTitle;
  if (!create_window("html/ui_notice.html", kWidth, kHeight)) return false;
  hook_window();
  return true;
}

std::string DBox::frame_address() const {
  // Relative to the notice page (html/ui_notice.html), as the main page's own
  // frames are: the engine lets a page's frame load the box's pages that way
  // only, and "html/..." taken as it stands would resolve to html/html/...
  constexpr std::string_view kNoticeFolder = "html/";
  if (content_.compare(0, kNoticeFolder.size(), kNoticeFolder) == 0) return content_.substr(kNoticeFolder.size());
  return "../" + content_;
}

void DBox::onDocumentReady(mbWebFrameHandle) {
  run_js(webview, frame_script(frame_address(), title_).c_str());
  run_js(webview, kNoCloseScript);
}

void DBox::follow_update(BoxUpdateOutcome outcome) {
  updateRunning = outcome != BoxUpdateOutcome::Idle && !boxUpdateFinished(outcome);
  if (outcome == BoxUpdateOutcome::Downloading) {
    show_over_main_page();
  } else if (!updateRunning) {
    PageManager::instance().close_page("DBox");
  }
}

void DBox::show_over_main_page() {
  PageManager& pages = PageManager::instance();
  UIStudioExpand* main = pages.find_page("BoxMain");
  // Over the main page only; without it there is nothing to announce to.
  if (!updateRunning || main == nullptr || pages.find_page("DBox") != nullptr) return;
  // The setup (and with it the update) may come before the main document has
  // loaded; the overlay that goes with a modal page needs that document.
  if (!main->document_ready()) {
    post_delay(
        MAIN_WEBVIEW, [] { show_over_main_page(); }, kWaitForMainMs);
    return;
  }
  pages.open_modal_page("DBox", "", nullptr, nullptr);
}

// "close", "minimize" and every other text are ignored.
void DBox::onAlert(const char*) {}

}  // namespace kzu::ui
