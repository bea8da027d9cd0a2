// The password retrieval page: the security questions of a game account are
// sent to the selected zone's login gate, which answers with the password.
#pragma once

#include "ui/pages/AccountPage.h"

namespace kzu::ui {

class GetPassCallback : public AccountCallback {
 public:
  using AccountCallback::AccountCallback;
  void OnConnectChanged(bool connected) override;
  void OnGetPasswordResult(bool success, int code, const std::string& text, const std::string& error) override;

  // What the page shows for a retrieval result (UTF-8): on success the text
  // (the password as the gate sent it), on failure the error text; either
  // falls back to the other text when empty, a failure with neither to "error".
  static std::string shown_text(bool success, int code, const std::string& text, const std::string& error);
  // The password in a gate's success text ("密码为: xxx"); empty when none.
  static std::string password_in(const std::string& shown);
  // The text without the gate's claim that the password is on the clipboard.
  static std::string without_clipboard_claim(std::string shown);
};

class GetPass : public AccountPage {
 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 458;

  GetPass() : AccountPage("html/ui_get_pass.html", kWidth, kHeight) {}

 protected:
  std::unique_ptr<AccountCallback> make_callback(int webview, PageLink<AccountPage> link) override;
  bool submit(const kzu::JsonObject& form, GameInterface::AccountInfo request) override;
};

}  // namespace kzu::ui
