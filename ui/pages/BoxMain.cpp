#include "BoxMain.h"

#include <string>
#include <string_view>

#include "BoxPaths.h"
#include "EngineTable.h"
#include "PageManager.h"
#include "WindowPlacement.h"

namespace kzu::ui {
namespace {

PageRegistration<BoxMain> registration("BoxMain");

constexpr const char* kUnknownMessage = "Unknown message type";

}  // namespace

bool BoxMain::init(void*) {
  if (!create_window("html/box_interface.html", kWidth, kHeight)) return false;
  center_on_screen(window());
  hook_window();
  return true;
}

int BoxMain::onMessage(const char* msg, std::size_t len, void* data) {
  if (msg != nullptr && std::string_view(msg, len) == "m_update") update_ = static_cast<kzu::app::UpdateManager*>(data);
  return 0;
}

void BoxMain::onDocumentReady(mbWebFrameHandle) {
  run_js(webview, (std::string("window.setVersionText('版本号:v ") + kProgramVersion + "')").c_str());
}

void BoxMain::onAlert(const char* text) {
  std::string_view command(text != nullptr ? text : "");
  if (command == "close") {
    post_close();
  } else if (command == "minimize") {
    if (engine().kzuWindowMinimize != nullptr) engine().kzuWindowMinimize(window());
  }
}

bool BoxMain::onClose() {
  // The main window going away ends the run.
  if (engine().mbExitMessageLoop != nullptr) engine().mbExitMessageLoop();
  return true;
}

void BoxMain::onJsQueryCallback(mbJsExecState, std::int64_t queryId, int customMsg, const char*) {
  if (customMsg >= 1 && customMsg <= 9) return;  // the page's own codes are never answered
  if (engine().mbResponseQuery != nullptr) engine().mbResponseQuery(webview, queryId, customMsg, kUnknownMessage);
}

}  // namespace kzu::ui
