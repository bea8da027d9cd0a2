/*
 * Copies the NoticeLink given to init and opens a window of its size. Once the document is ready
 * it runs one script: the plain text when there is any, otherwise the frame script with the
 * address.
 */
#include "ui/pages/Notice.h"

#include "ui/pages/BoxMainScripts.h"
#include "ui/EngineTable.h"
#include "ui/JsString.h"
#include "ui/PageManager.h"

namespace kzu::ui {
namespace {

PageRegistration<Notice> registerNotice("Notice");

}  // namespace

Notice::~Notice() {
  if (webview != 0) leave_modal();
}

bool Notice::init(void* arg) {
  if (arg == nullptr) return false;
  link_ = *static_cast<const NoticeLink*>(arg);
  if (!create_window("html/ui_notice.html", link_.width, link_.height)) return false;
  hook_window();
  return true;
}

std::string Notice::frame_script(const std::string& address, const std::string& title) {
  // Address and title are passed through jsEscape because they land inside single-quoted script
  // literals.
  return "\n\t\tconst iframe = document.getElementById('dynamic-iframe');\n\t\tif (iframe){\n\t\t\tiframe.src='" +
         jsEscape(address) + "';\n\t\t\tloadTitleBar(); \n\t\t\tsetWindowTitle('" + jsEscape(title) +
         "');\n\t\t}  \n\t \n\n";
}

std::string Notice::text_script(const std::string& text, const std::string& title) {
  return "showNoticeText('" + jsEscape(text) + "'); loadTitleBar(); setWindowTitle('" + jsEscape(title) + "');";
}

void Notice::onDocumentReady(mbWebFrameHandle) {
  if (!link_.text.empty()) {
    run_js(webview, text_script(link_.text, link_.title).c_str());
    return;
  }
  // Anything but a web address (javascript:, file:, data:) stays out of the frame.
  const std::string address = boxmain::isWebAddress(link_.address) ? link_.address : std::string();
  run_js(webview, frame_script(address, link_.title).c_str());
}

void Notice::onAlert(const char* text) { close_rule(text); }

}  // namespace kzu::ui
