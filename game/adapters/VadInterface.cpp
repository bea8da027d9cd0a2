/*
 * Backs the game interface with one LoginSK session and one DataMessage, both owned for the
 * adapter's lifetime. Init hands the DataMessage to the session and starts it. Connect begins a
 * login to a gate. The account calls map AccountInfo's numbered text fields onto DataMessage
 * requests. StartGame launches the client through LaunchGame with one LG start line.
 */
#include "game/adapters/VadInterface.h"

#include "game/adapters/LGCommandLines.h"
#include "lib/launcher_process/vad/common/LogLine.h"

namespace GameInterface {

VadInterface::VadInterface() : VadInterface(LaunchConfig::FromSettings()) {}

VadInterface::VadInterface(LaunchConfig config)
    : config_(std::move(config)),
      session_(std::make_shared<LoginSK>()),
      dataMessage_(std::make_shared<DataMessage>()) {}

VadInterface::~VadInterface() {
  // Threads end before the objects their callbacks reach.
  session_->Stop();
}

bool VadInterface::Init() {
  session_->SetDataMessage(dataMessage_);
  // Init returns true without checking what Start does.
  session_->Start();
  return true;
}

void VadInterface::Uninit() { session_->Logout(); }

ProcessResult VadInterface::StartGame(const StartGameInfo& info, bool showWindow) {
  KZU_LOGI("VadInterface::StartGame called with gameExePath: {} callbackWindow: {}", info.gameExePath,
           info.callbackWindow);
  return LaunchGame(info.gameExePath, {lg::StartLine(info)}, showWindow, config_);
}

// Fields map by position: text1 password, text2 user name, text3 birthday, text4/text5 question
// and answer 1, text6/text7 question and answer 2, text8 email. The phone is sent empty.
bool VadInterface::RegisterAccount(const AccountInfo& info) {
  RegisterRequest r;
  r.account = info.account;
  r.password = info.text1;
  r.userName = info.text2;
  r.phone = "";
  r.question1 = info.text4;
  r.answer1 = info.text5;
  r.email = info.text8;
  r.question2 = info.text6;
  r.answer2 = info.text7;
  r.birthday = info.text3;
  r.mobilePhone = kFixedMobilePhone;
  return dataMessage_->RegisterAccount(std::move(r));
}

bool VadInterface::GetPassword(const AccountInfo& info) {
  return dataMessage_->GetPassword(info.account, info.text2, info.text3, info.text4, info.text5, info.text1);
}

bool VadInterface::ChangePassword(const AccountInfo& info) {
  return dataMessage_->ChangePassword(info.account, info.text1, info.text2);
}

void VadInterface::SetCallback(ICallback* callback) { dataMessage_->SetCallback(callback); }

bool VadInterface::Connect(const std::string& host, int port) {
  // The completion callback drops its result, so the true below only means a login was begun.
  session_->Content_Login(host, port, [](bool) {});
  return true;
}

}  // namespace GameInterface
