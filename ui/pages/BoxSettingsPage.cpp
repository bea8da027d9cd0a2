/*
 * Serves the settings page's two queries, save and open-folder, and the script that fills its
 * form. The form arrives as JSON and is checked field by field. Only then are the three keys
 * written to kzu.ini and the file loaded back as the current settings. The folder opener can be
 * swapped by tests. It lives in one shared function object guarded by a mutex, since it may be set
 * from another thread while a query reads it.
 */
#include "ui/pages/BoxSettingsPage.h"

#include <cstdlib>
#include <mutex>

#include "platform/Platform.h"
#include "res/PageQueries.h"
#include "support/JsonObject.h"
#include "support/Log.h"
#include "support/Settings.h"
#include "ui/JsString.h"
#include "ui/PageManager.h"
#include "ui/pages/BoxMain.h"

namespace kzu::ui {
namespace {

PageRegistration<BoxSettingsPage> registerBoxSettingsPage("BoxSettingsPage");

std::mutex openerLock;
std::function<bool(const std::filesystem::path&)>& opener() {
  // Allocated once and never destroyed, so a call made while statics are being torn down still
  // finds a valid object.
  static auto* f = new std::function<bool(const std::filesystem::path&)>();
  return *f;
}

std::filesystem::path iniPath() { return platform::mainFolder() / "kzu.ini"; }

// A locale name goes into a child's environment: letters, digits and ._@- only.
bool plainLocale(const std::string& text) {
  // The 64-character cap bounds what reaches the child's environment; an empty name is refused
  // like a bad one.
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '@' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void BoxSettingsPage::set_folder_opener(std::function<bool(const std::filesystem::path&)> f) {
  std::lock_guard lock(openerLock);
  opener() = std::move(f);
}

std::string BoxSettingsPage::fill_script() {
  const Settings& s = BoxMain::settings();
  const std::filesystem::path main = platform::mainFolder();
  return "window.fillSettings({download_limit_kib: " + std::to_string(s.download_limit_kib) +
         ", zone_latency: " + (s.zone_latency ? "true" : "false") + ", wine_locale: '" + jsEscape(s.wine_locale) +
         "', main_folder: '" + jsEscape(main.string()) + "', logs_folder: '" + jsEscape((main / "logs").string()) +
         "'});";
}

void BoxSettingsPage::onDocumentReady(mbWebFrameHandle) { run_js(webview, fill_script().c_str()); }

bool BoxSettingsPage::save(const std::string& form, std::string& text) {
  JsonObject values(form);
  std::string limit, locale;
  values.Get("download_limit_kib", limit);
  values.Get("wine_locale", locale);
  // Only the exact string "false" turns latency off; any other value keeps it on.
  const bool latency = values.ValueAsString("zone_latency") != "false";
  char* end = nullptr;
  const long long kib = std::strtoll(limit.c_str(), &end, 10);
  // `*end` catches trailing text: "12a" stops at 'a' and is refused, and "-5" fails the sign test.
  // The 12-digit cap keeps the value far below the range of long long.
  if (limit.empty() || *end != '\0' || kib < 0 || limit.size() > 12) {
    text = "下载限速须是 0 或正整数";
    return false;
  }
  if (!plainLocale(locale)) {
    text = "Wine 区域设置只能含字母、数字和 ._@-";
    return false;
  }
  // The parsed number is written, not the raw text, so "007" is stored as "7".
  if (!Settings::save_keys(iniPath(), {{"download_limit_kib", std::to_string(kib)},
                                       {"zone_latency", latency ? "1" : "0"},
                                       {"wine_locale", locale}})) {
    kzu::log::warn("ui", "[SETTINGS] could not write {}", iniPath().string());
    text = "无法写入 kzu.ini";
    return false;
  }
  // The rest of the run goes on with the file as it is now.
  Settings::replace_current(Settings::load(iniPath()));
  text = "已保存";
  return true;
}

void BoxSettingsPage::onJsQueryCallback(mbJsExecState, std::int64_t, int customMsg, const char* request) {
  // Queries from a sender that is not local are dropped without an answer.
  if (!sender_is_local()) return;
  const std::string text(request != nullptr ? request : "");
  if (customMsg == res::queryCode(res::SettingsQuery::Save)) {
    std::string said;
    const bool ok = save(text, said);
    run_js(webview,
           ("window.settingsSaved(" + std::string(ok ? "true" : "false") + ", '" + jsEscape(said) + "');").c_str());
  } else if (customMsg == res::queryCode(res::SettingsQuery::OpenFolder)) {
    std::filesystem::path folder = platform::mainFolder();
    // Any text other than "logs" opens the main folder.
    if (text == "logs") folder /= "logs";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::function<bool(const std::filesystem::path&)> open;
    {
      std::lock_guard lock(openerLock);
      open = opener();
    }
    // The opener was copied under the lock and is called outside it, so a slow file manager never
    // blocks `set_folder_opener`. With no opener set, the platform's own is used.
    const bool shown = open ? open(folder) : platform::openFolder(folder);
    if (!shown) kzu::log::warn("ui", "[SETTINGS] could not show the folder {}", folder.string());
  }
}

}  // namespace kzu::ui
