// Announces a new box version: the box-download page in the frame of the
// notice page, modal over the main page. It cannot be closed or minimised
// from its own page; the main program closes it (follow_update).
#pragma once

#include <string>

#include "support/BoxUpdateOutcome.h"
#include "ui/pages/Notice.h"

namespace kzu::ui {

class DBox : public Notice {
 public:
  static constexpr const char* kFrameContent = "html/ui_download_box.html";
  static constexpr const char* kTitle = "发现新版本";
  static constexpr int kWidth = 600;
  static constexpr int kHeight = 300;

  // arg is not used.
  bool init(void* arg) override;
  void onDocumentReady(mbWebFrameHandle frame) override;
  void onAlert(const char* text) override;

  // The frame's address: the box-download page, relative to the notice page.
  std::string frame_address() const;

  // UI thread. Follows the box's own update: the page is shown over the main
  // page while a newer box downloads and its signature is checked, and closed
  // once the update has ended for this run (prepared, rejected or failed).
  static void follow_update(BoxUpdateOutcome outcome);
  // Hides the title bar's close button, which does nothing here.
  static constexpr const char* kNoCloseScript =
      "(function(){var c=document.querySelector('.title-bar .close');if(c)c.style.display='none';})();";
  const std::string& title() const { return title_; }

 private:
  static void show_over_main_page();

  std::string content_;
  std::string title_;
};

}  // namespace kzu::ui
