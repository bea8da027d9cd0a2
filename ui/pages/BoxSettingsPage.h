// ⚙: the box's settings page, modal over the main page. It shows the settings
// a player may change (download speed limit, zone latency, the Wine locale)
// and where the main folder and the logs are, with buttons that open them.
// A save writes kzu.ini through a temp file, keeping every key it does not
// show, and puts the new values in place for the rest of the run: the next
// download, zone measure and game start take them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "ui/pages/DialogPage.h"

namespace kzu::ui {

class BoxSettingsPage : public DialogPage {
 public:
  static constexpr int kWidth = 620;
  static constexpr int kHeight = 400;
  BoxSettingsPage() : DialogPage("html/ui_settings.html", kWidth, kHeight) {}
  void onDocumentReady(mbWebFrameHandle frame) override;
  void onJsQueryCallback(mbJsExecState es, std::int64_t queryId, int customMsg, const char* request) override;

  // How a folder is shown (tests record it instead of starting a file manager).
  static void set_folder_opener(std::function<bool(const std::filesystem::path&)> opener);
  // The script that fills the form with the current values.
  static std::string fill_script();
  // Applies a saved form ({"download_limit_kib": "...", "zone_latency": bool,
  // "wine_locale": "..."}); the text for the player, false when refused or not written.
  static bool save(const std::string& form, std::string& text);
};

}  // namespace kzu::ui
