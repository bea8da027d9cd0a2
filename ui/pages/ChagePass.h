// The password change page: a new password for a game account on the
// selected zone's login gate.
#pragma once

#include "ui/pages/AccountPage.h"

namespace kzu::ui {

class ChagePassCallback : public AccountCallback {
 public:
  using AccountCallback::AccountCallback;
  void OnChangePasswordResult(bool success, int code, const std::string& text) override;

  // What the page shows for a change result (UTF-8): the adapter's text on
  // success, "error" on any failure.
  static std::string shown_text(bool success, int code, const std::string& text);
};

class ChagePass : public AccountPage {
 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 362;

  ChagePass() : AccountPage("html/ui_change_pass.html", kWidth, kHeight) {}

 protected:
  std::unique_ptr<AccountCallback> make_callback(int webview, PageLink<AccountPage> link) override;
  bool submit(const kzu::JsonObject& form, GameInterface::AccountInfo request) override;
};

}  // namespace kzu::ui
