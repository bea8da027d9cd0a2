#include "ui/pages/GetPass.h"

#include "ui/PageManager.h"

namespace kzu::ui {
namespace {

PageRegistration<GetPass> registration("GetPass");

}  // namespace

void GetPassCallback::OnConnectChanged(bool connected) { log_connection(connected); }

void GetPassCallback::OnGetPasswordResult(bool success, int code, const std::string& text, const std::string& error) {
  show(shown_text(success, code, text, error));
}

std::string GetPassCallback::shown_text(bool success, int, const std::string& text, const std::string& error) {
  // Gates put a failure's message in either text (a 1286 notice comes in the
  // first), and the LG client reports a success in the second.
  const std::string& first = success ? text : error;
  const std::string& second = success ? error : text;
  std::string shown = AccountPage::adapter_text(!first.empty() ? first : second);
  if (shown.empty() && !success) return AccountPage::kFailedText;
  return shown;
}

std::unique_ptr<AccountCallback> GetPass::make_callback(int view, std::shared_ptr<AccountPageLink> link) {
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
