/*
 * Handles the password retrieval page. submit fills the adapter request from six form fields, and
 * the gate's answer comes back through GetPassCallback. Its shown_text picks the message and
 * password_in pulls the password out of it. When no copy to the clipboard is made,
 * without_clipboard_claim strips the clipboard wording.
 */
#include "ui/pages/GetPass.h"

#include <string_view>

#include "ui/EngineTable.h"
#include "ui/PageManager.h"

namespace kzu::ui {
namespace {

PageRegistration<GetPass> registerGetPass("GetPass");

}  // namespace

void GetPassCallback::OnConnectChanged(bool connected) { log_connection(connected); }

void GetPassCallback::OnGetPasswordResult(bool success, int code, const std::string& text, const std::string& error) {
  std::string shown = shown_text(success, code, text, error);
  std::string password = success ? password_in(shown) : std::string();
  // The gate's text says the password is on the clipboard: the box makes it true, or does not say it.
  if (!password.empty() && engine().kzuSetClipboardText != nullptr) {
    // The clipboard setter is checked again when the posted task runs, because the engine table is
    // read at that later time.
    UIStudioExpand::post(webview(), [password = std::move(password)] {
      if (engine().kzuSetClipboardText != nullptr) engine().kzuSetClipboardText(password.c_str());
    });
  } else {
    shown = without_clipboard_claim(std::move(shown));
  }
  show(std::move(shown));
}

std::string GetPassCallback::password_in(const std::string& shown) {
  // The ASCII colon form is tried before the full-width one; for example "密码为: abc \r\n" skips the
  // blank, stops at \r and trims to "abc".
  for (const char* label : {"密码为:", "密码为："}) {
    std::size_t at = shown.find(label);
    if (at == std::string::npos) continue;
    at = shown.find_first_not_of(" \t", at + std::string_view(label).size());
    // A label followed only by blanks gives no password, and the other label is not tried.
    if (at == std::string::npos) return {};
    const std::size_t end = shown.find_first_of("\r\n", at);
    std::string password = shown.substr(at, end == std::string::npos ? std::string::npos : end - at);
    while (!password.empty() && (password.back() == ' ' || password.back() == '\t')) password.pop_back();
    return password;
  }
  return {};
}

std::string GetPassCallback::without_clipboard_claim(std::string shown) {
  // The form with the leading space goes first so that no stray space is left behind; each form is
  // erased at its first occurrence only.
  for (const char* claim : {" 已复制到剪切板", "已复制到剪切板"}) {
    const std::size_t at = shown.find(claim);
    if (at != std::string::npos) shown.erase(at, std::string_view(claim).size());
  }
  return shown;
}

std::string GetPassCallback::shown_text(bool success, int, const std::string& text, const std::string& error) {
  // Gates put a failure's message in either text (a 1286 notice comes in the
  // first), and the LG client reports a success in the second.
  const std::string& first = success ? text : error;
  const std::string& second = success ? error : text;
  std::string shown = AccountPage::adapter_text(!first.empty() ? first : second);
  // An empty success stays empty; only a failure falls back to the stock failure text.
  if (shown.empty() && !success) return AccountPage::kFailedText;
  return shown;
}

std::unique_ptr<AccountCallback> GetPass::make_callback(int view, PageLink<AccountPage> link) {
  return std::make_unique<GetPassCallback>(view, std::move(link));
}

bool GetPass::submit(const kzu::JsonObject& form, GameInterface::AccountInfo request) {
  request.account = gate_value(form, "gameAccount");
  request.text1 = gate_value(form, "birthday");
  request.text2 = gate_value(form, "question1");
  request.text3 = gate_value(form, "answer1");
  request.text4 = gate_value(form, "question2");
  request.text5 = gate_value(form, "answer2");
  return adapter->GetPassword(request);
}

}  // namespace kzu::ui
