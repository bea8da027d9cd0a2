#include "ui/pages/ChagePass.h"

#include "ui/PageManager.h"

namespace kzu::ui {
namespace {

PageRegistration<ChagePass> registerChagePass("ChagePass");

}  // namespace

void ChagePassCallback::OnChangePasswordResult(bool success, int code, const std::string& text) {
  show(shown_text(success, code, text));
}

std::string ChagePassCallback::shown_text(bool success, int, const std::string& text) {
  // A refusal says why when the gate (or the client) gave a reason; the bare word only when it gave none.
  std::string shown = AccountPage::adapter_text(text);
  if (!success && shown.empty()) return AccountPage::kFailedText;
  return shown;
}

std::unique_ptr<AccountCallback> ChagePass::make_callback(int view, PageLink<AccountPage> link) {
  return std::make_unique<ChagePassCallback>(view, std::move(link));
}

bool ChagePass::submit(const kzu::JsonObject& form, GameInterface::AccountInfo request) {
  request.account = gate_value(form, "gameAccount");
  request.text1 = gate_value(form, "oldPassword");
  request.text2 = gate_value(form, "newPassword");
  return adapter->ChangePassword(request);
}

}  // namespace kzu::ui
