/*
 * Opens a transparent logo window with CSP checks turned off. It stores the zone record it is sent
 * and closes when the page alerts "close" or "2".
 */
#include "ui/pages/Lf_Logo.h"

#include <string_view>

#include "ui/EngineTable.h"
#include "ui/PageManager.h"

namespace kzu::ui {
namespace {

PageRegistration<Lf_Logo> registerLfLogo("Lf_Logo");

}  // namespace

bool Lf_Logo::init(void*) {
  if (!create_window("html/logo.html", kWidth, kHeight)) return false;
  const EngineTable& e = engine();
  // Both engine calls are optional; a missing one is skipped rather than failing init.
  if (e.mbSetTransparent != nullptr) e.mbSetTransparent(webview, 1);
  if (e.mbSetCspCheckEnable != nullptr) e.mbSetCspCheckEnable(webview, 0);
  hook_window();
  return webview != 0;
}

int Lf_Logo::onMessage(const char*, std::size_t, void* data) {
  if (data != nullptr) zone_ = *static_cast<const ZoneRecord*>(data);
  return 0;
}

void Lf_Logo::onAlert(const char* text) {
  std::string_view command(text != nullptr ? text : "");
  if (command == "close" || command == "2") post_close();
}

}  // namespace kzu::ui
