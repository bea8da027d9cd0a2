// Announces a new box version: the box-download page in the frame of the
// notice page, beside the main page (not modal: the box stays usable while the
// update downloads in the background). It shows the download's progress; the
// player may close it, the download goes on, and a click on the main page's
// version text opens it again. The main program closes it once the update has
// ended for this run (follow_update).
#pragma once

#include <cstdint>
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
  static constexpr int kProgressEveryMs = 500;

  ~DBox() override;
  // arg is not used.
  bool init(void* arg) override;
  void onDocumentReady(mbWebFrameHandle frame) override;
  // "close" closes the page (the download goes on); every other text is ignored.
  void onAlert(const char* text) override;

  // The frame's address: the box-download page, relative to the notice page.
  std::string frame_address() const;

  // UI thread. Follows the box's own update: the page is shown beside the main
  // page when a newer box starts to download, and closed once the update has
  // ended for this run (prepared, rejected or failed).
  static void follow_update(BoxUpdateOutcome outcome);
  // UI thread. The player asks for the page again (the version text): shown
  // while an update runs, else nothing.
  static void open_again();
  // The progress line under the frame: "已下载 1.5 MiB / 3.0 MiB (50%)".
  static std::string progress_text(std::int64_t downloaded, std::int64_t total);
  // Adds the progress line under the frame of the notice page.
  static constexpr const char* kProgressScript =
      "(function(){if(document.getElementById('box-update-progress'))return;"
      "var p=document.createElement('div');p.id='box-update-progress';"
      "p.style.cssText='padding:6px 12px;font-size:13px;background:#1b2a40;color:#e8eef7';"
      "p.textContent='正在连接…';document.body.appendChild(p);})();";
  const std::string& title() const { return title_; }

 private:
  static void show_beside_main_page();
  void show_progress();

  std::string content_;
  std::string title_;
  bool ready_ = false;
};

}  // namespace kzu::ui
