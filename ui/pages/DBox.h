// Announces a new box version: the box-download page in the frame of the
// notice page, modal over the main page. It cannot be closed or minimised
// from its own page; the main program closes it.
#pragma once

#include <string>

#include "Notice.h"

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

  // The frame's address: the box-download page under the page archive's base.
  std::string frame_address() const;
  const std::string& title() const { return title_; }

 private:
  std::string content_;
  std::string title_;
};

}  // namespace kzu::ui
