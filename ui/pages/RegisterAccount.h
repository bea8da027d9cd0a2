// The registration page: a new game account on the selected zone's login
// gate. The last submitted form is remembered in the box settings and fills
// the form the next time the page opens.
#pragma once

#include "ui/pages/AccountPage.h"

namespace kzu::ui {

class RegCallback : public AccountCallback {
 public:
  // Adapters that leave the text to the page send a real code; -999 means
  // "the text is the client's own" (LG).
  static constexpr int kOwnTextCode = -999;

  using AccountCallback::AccountCallback;
  void OnConnectChanged(bool connected) override;
  void OnStatusReturn(bool L2Password, bool RandCodeReg, bool RandCodeGetPwd, bool RangCodeChgPwd) override;
  void OnRegisterResult(bool success, int code, const std::string& text) override;

  // What the page shows for a registration result (UTF-8).
  static std::string shown_text(bool success, int code, const std::string& text);
};

class RegisterAccount : public AccountPage {
 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 610;
  static constexpr const char* kDefaultBirthday = "1988/08/08";

  RegisterAccount() : AccountPage("html/ui_register.html", kWidth, kHeight) {}

  // The script that fills the form with remembered values (escaped here).
  static std::string prefill_script(const std::string& account, const std::string& password, const std::string& name,
                                    const std::string& birthday, const std::string& question1,
                                    const std::string& answer1, const std::string& question2,
                                    const std::string& answer2, const std::string& email);

 protected:
  std::unique_ptr<AccountCallback> make_callback(int webview, PageLink<AccountPage> link) override;
  bool submit(const kzu::JsonObject& form, GameInterface::AccountInfo request) override;
  void prefill() override;
};

}  // namespace kzu::ui
