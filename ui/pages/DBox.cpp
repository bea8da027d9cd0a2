#include "ui/pages/DBox.h"

#include <cstdio>
#include <string_view>

#include "ui/BoxStartup.h"
#include "ui/EngineTable.h"
#include "ui/PageManager.h"
#include "ui/WindowPlacement.h"
#include "ui/pages/BoxMain.h"

namespace kzu::ui {
namespace {

PageRegistration<DBox> registerDBox("DBox");

constexpr int kWaitForMainMs = 100;
// Whether the box's update is on its way (UI thread only).
bool updateRunning = false;
// The player closed the page during this update: retries do not push it back.
bool dismissed = false;

// "512 KiB" below a MiB (a slow line shows it moving), "1.5 MiB" above.
std::string amount(std::int64_t bytes) {
  char text[32];
  if (bytes < 1024 * 1024) std::snprintf(text, sizeof text, "%lld KiB", static_cast<long long>(bytes / 1024));
  else std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

std::string jsQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

DBox::~DBox() = default;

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

std::string DBox::progress_text(std::int64_t downloaded, std::int64_t total) {
  if (total <= 0) return downloaded > 0 ? "已下载 " + amount(downloaded) : "正在连接…";
  if (downloaded > total) downloaded = total;
  return "已下载 " + amount(downloaded) + " / " + amount(total) + " (" + std::to_string(downloaded * 100 / total) +
         "%)";
}

void DBox::onDocumentReady(mbWebFrameHandle) {
  run_js(webview, frame_script(frame_address(), title_).c_str());
  run_js(webview, kProgressScript);
  if (!ready_) {
    ready_ = true;
    show_progress();
  }
}

void DBox::show_progress() {
  const BoxStartup* start = BoxMain::startup();
  if (start != nullptr && start->boxUpdateProgress) {
    auto [done, total] = start->boxUpdateProgress();
    const std::string script = "(function(){var p=document.getElementById('box-update-progress');if(p)p.textContent=" +
                               jsQuoted(progress_text(done, total)) + ";})();";
    run_js(webview, script.c_str());
  }
  // Through the link: the page may be gone by then.
  post_delay(
      MAIN_WEBVIEW,
      [link = page_link<DBox>()] {
        if (DBox* page = link.get()) page->show_progress();
      },
      kProgressEveryMs);
}

void DBox::follow_update(BoxUpdateOutcome outcome) {
  const bool wasRunning = updateRunning;
  updateRunning = outcome != BoxUpdateOutcome::Idle && !boxUpdateFinished(outcome);
  if (!wasRunning && updateRunning) dismissed = false;
  if (outcome == BoxUpdateOutcome::Downloading) {
    if (!dismissed) show_beside_main_page();
  } else if (!updateRunning) {
    PageManager::instance().close_page("DBox");
  }
}

void DBox::open_again() {
  dismissed = false;
  show_beside_main_page();
}

void DBox::show_beside_main_page() {
  PageManager& pages = PageManager::instance();
  UIStudioExpand* main = pages.find_page("BoxMain");
  // Beside the main page only; without it there is nothing to announce to.
  if (!updateRunning || main == nullptr || pages.find_page("DBox") != nullptr) return;
  // The setup (and with it the update) may come before the main window is up.
  if (!main->document_ready()) {
    post_delay(
        MAIN_WEBVIEW, [] { show_beside_main_page(); }, kWaitForMainMs);
    return;
  }
  UIStudioExpand* page = pages.open_page("DBox");
  if (page != nullptr) center_on(page->window(), main->window());
}

void DBox::onAlert(const char* text) {
  if (text == nullptr || std::string_view(text) != "close") return;
  dismissed = true;
  // Not from inside the page's own callback.
  post(MAIN_WEBVIEW, [] { PageManager::instance().close_page("DBox"); });
}

}  // namespace kzu::ui
