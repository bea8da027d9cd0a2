// A web address of the setup (its logo or customer service entry) shown in the
// frame of a small local page, at the size the setup gives; modal over the
// main page. Only http and https addresses reach the frame. The box's own
// word to the player (a game client that could not start) is shown as plain
// text in place of the frame.
#pragma once

#include <string>

#include "ui/UIStudioExpand.h"

namespace kzu::ui {

// The link a Notice page is opened with (its init argument).
struct NoticeLink {
  std::string title;
  int width = 0;
  int height = 0;
  std::string address;
  // Plain text shown instead of the frame when not empty.
  std::string text;
};

class Notice : public UIStudioExpand {
 public:
  ~Notice() override;
  // arg: a NoticeLink*, copied; false without one.
  bool init(void* arg) override;
  void onDocumentReady(mbWebFrameHandle frame) override;
  void onAlert(const char* text) override;

  const NoticeLink& link() const { return link_; }
  // The script that puts the address and the title into the frame page.
  static std::string frame_script(const std::string& address, const std::string& title);
  // The script that shows a plain text with the title.
  static std::string text_script(const std::string& text, const std::string& title);

 private:
  NoticeLink link_;
};

}  // namespace kzu::ui
