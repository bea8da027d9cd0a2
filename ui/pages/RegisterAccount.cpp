/*
 * Runs the account registration page. prefill fills the form from the box's saved settings when
 * they can be read. submit maps the form into the adapter's AccountInfo, saves the entered values
 * back to the settings and hands the request to the adapter. The gate's answer reaches
 * RegCallback, whose shown_text chooses the message: the adapter's stock text for any code but
 * kOwnTextCode, otherwise a fixed success text or the client's own words.
 */
#include "ui/pages/RegisterAccount.h"

#include <fmt/format.h>

#include "support/BoxPaths.h"
#include "support/BoxSettings.h"
#include "ui/EngineTable.h"
#include "ui/JsString.h"
#include "support/JsonObject.h"
#include "support/Log.h"
#include "ui/PageManager.h"
#include "game/adapters/RegisterResultText.h"

namespace kzu::ui {
namespace {

PageRegistration<RegisterAccount> registerRegisterAccount("RegisterAccount");

const char* truth(bool value) { return value ? "true" : "false"; }

}  // namespace

void RegCallback::OnConnectChanged(bool connected) { log_connection(connected); }

void RegCallback::OnStatusReturn(bool L2Password, bool RandCodeReg, bool RandCodeGetPwd, bool RangCodeChgPwd) {
  // Only logs the four flags the gate reports; nothing on the page changes with them.
  kzu::log::debug("ui", "OnStatusReturn: L2Password={} RandCodeReg={} RandCodeGetPwd={} RangCodeChgPwd={}",
                  truth(L2Password), truth(RandCodeReg), truth(RandCodeGetPwd), truth(RangCodeChgPwd));
}

void RegCallback::OnRegisterResult(bool success, int code, const std::string& text) {
  show(shown_text(success, code, text));
}

std::string RegCallback::shown_text(bool success, int code, const std::string& text) {
  // For any code other than kOwnTextCode, the adapter's table gives the text whatever the success
  // flag says.
  if (code != kOwnTextCode) return GameInterface::RegisterResultText(success, code);
  if (success) return "注册成功";
  // A failure without a word from the client still has to say it failed.
  std::string own = AccountPage::adapter_text(text);
  return own.empty() ? AccountPage::kFailedText : own;
}

std::string RegisterAccount::prefill_script(const std::string& account, const std::string& password,
                                            const std::string& name, const std::string& birthday,
                                            const std::string& question1, const std::string& answer1,
                                            const std::string& question2, const std::string& answer2,
                                            const std::string& email) {
  // The password is written into both password fields so the confirmation matches; every value is
  // escaped for its single-quoted literal.
  return fmt::format(
      "\n\t\tdocument.getElementById('reg-number').value='{}';\n"
      "        document.getElementById('account-password').value='{}';\n"
      "        document.getElementById('password-confirm').value='{}';\n"
      "        document.getElementById('name').value='{}';\n"
      "        document.getElementById('birthday').value='{}';\n"
      "        document.getElementById('question1').value='{}';\n"
      "        document.getElementById('answer1').value='{}';\n"
      "        document.getElementById('question2').value='{}';\n"
      "        document.getElementById('answer2').value='{}';\n"
      "        document.getElementById('email').value='{}';\n\t",
      jsEscape(account), jsEscape(password), jsEscape(password), jsEscape(name), jsEscape(birthday),
      jsEscape(question1), jsEscape(answer1), jsEscape(question2), jsEscape(answer2), jsEscape(email));
}

std::unique_ptr<AccountCallback> RegisterAccount::make_callback(int view, PageLink<AccountPage> link) {
  return std::make_unique<RegCallback>(view, std::move(link));
}

void RegisterAccount::prefill() {
  BoxSettings settings;
  // Without a readable settings file the form stays blank.
  if (!settings.read(configIniPath())) return;
  // An empty saved birthday is replaced by kDefaultBirthday; the temporary string stays alive
  // through the const reference until the call below.
  const std::string& birthday = settings.birthday.empty() ? std::string(kDefaultBirthday) : settings.birthday;
  run_js(webview, prefill_script(settings.account, settings.password, settings.name, birthday, settings.question1,
                                 settings.answer1, settings.question2, settings.answer2, settings.email)
                      .c_str());
}

bool RegisterAccount::submit(const kzu::JsonObject& form, GameInterface::AccountInfo request) {
  // text1 to text8 take the form's fields in this order; request is a by-value copy, so the
  // caller's value is untouched.
  request.account = gate_value(form, "regNumber");
  request.text1 = gate_value(form, "accountPassword");
  request.text2 = gate_value(form, "name");
  request.text3 = gate_value(form, "birthday");
  request.text4 = gate_value(form, "question1");
  request.text5 = gate_value(form, "answer1");
  request.text6 = gate_value(form, "question2");
  request.text7 = gate_value(form, "answer2");
  request.text8 = gate_value(form, "email");
  // The identity card number of the registration has no place in the
  // adapter's record, and the form asks for no verification code.

  // Remembered for the next time the page opens; the rest of the record stays.
  BoxSettings settings;
  // Reading first keeps the fields this page does not set; the result of read is not checked, and
  // the write below goes ahead either way.
  settings.read(configIniPath());
  settings.account = form_value(form, "regNumber");
  settings.password = form_value(form, "accountPassword");
  settings.name = form_value(form, "name");
  settings.birthday = form_value(form, "birthday");
  settings.question1 = form_value(form, "question1");
  settings.answer1 = form_value(form, "answer1");
  settings.question2 = form_value(form, "question2");
  settings.answer2 = form_value(form, "answer2");
  settings.email = form_value(form, "email");
  // A failed write is only logged; the registration is sent regardless.
  if (!settings.write(configIniPath())) kzu::log::debug("ui", "[账号] 无法保存注册信息");

  return adapter->RegisterAccount(request);
}

}  // namespace kzu::ui
