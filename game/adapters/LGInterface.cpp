/*
 * Runs the LG client for each operation and turns its copy-data reports into callback
 * notifications. Run first opens the report channel of the callback window, then passes its folder
 * to the client in the environment and starts the client with the operation's line as its only
 * argument. The channel delivers each record to OnCopyData, which decodes it and invokes the
 * callback slot. A mutex guards the channel, and the last account client's process id is kept for
 * AccountClientRunning.
 */
#include "game/adapters/LGInterface.h"

#include <cstring>

#include "game/adapters/ClientWatch.h"
#include "game/adapters/LGCommandLines.h"
#include "lib/launcher_process/vad/common/LogLine.h"

namespace GameInterface {

LGInterface::~LGInterface() {
  std::lock_guard<std::mutex> lock(channelMutex_);
  // The channel is destroyed under the same lock that ListenTo and ReportFolder take.
  channel_.reset();
}

std::string LGInterface::ListenTo(uint32_t window) {
  std::lock_guard<std::mutex> lock(channelMutex_);
  // A channel is reopened only when none is open or it belongs to another window. A failed open is
  // only logged, and the folder is returned as it stands.
  if (!channel_ || !channel_->IsOpen() || channel_->Window() != window) {
    if (!channel_) channel_ = std::make_unique<CopyDataChannel>();
    if (!channel_->Open(window, [this](uint32_t id, const std::string& data) { OnCopyData(id, data); })) {
      KZU_LOGE("无法打开窗口 {} 的回报通道", window);
    }
  }
  return channel_->Folder().string();
}

ProcessResult LGInterface::Run(const std::string& exe, uint32_t window, const std::string& line, bool show) {
  // The channel is ready before the client can report, and the client learns
  // where it is. The line is one argument: texts in it keep their blanks.
  LaunchConfig config = config_;
  std::string folder = ListenTo(window);
  if (!folder.empty()) config.environment.push_back(std::string(CopyDataChannel::kFolderVariable) + "=" + folder);
  return LaunchGame(exe, {line}, show, config);
}

bool LGInterface::RunAccountClient(const std::string& exe, uint32_t window, const std::string& line) {
  const ProcessResult started = Run(exe, window, line, true);
  // Only the latest started account client is remembered, and a failed start keeps the previous
  // id.
  if (started) accountClient_ = *started;
  return started.has_value();
}

bool LGInterface::AccountClientRunning() {
  // Zero means that no account client has been started.
  const int pid = accountClient_;
  return pid > 0 && ClientRunning(pid);
}

std::string LGInterface::ReportFolder() {
  std::lock_guard<std::mutex> lock(channelMutex_);
  return channel_ ? channel_->Folder().string() : std::string();
}

ProcessResult LGInterface::StartGame(const StartGameInfo& info, bool showWindow) {
  KZU_LOGI("LGInterface::StartGame called with gameExePath: {} callbackWindow: {}", info.gameExePath,
           info.callbackWindow);
  return Run(info.gameExePath, info.callbackWindow, lg::StartLine(info), showWindow);
}

bool LGInterface::RegisterAccount(const AccountInfo& info) {
  KZU_LOGI("LGInterface::RegisterAccount called with gameExePath: {} account: {}", info.gameExePath, info.account);
  return RunAccountClient(info.gameExePath, info.callbackWindow, lg::RegisterLine(info));
}

bool LGInterface::GetPassword(const AccountInfo& info) {
  KZU_LOGI("LGInterface::GetPassword called with gameExePath: {} account: {}", info.gameExePath, info.account);
  return RunAccountClient(info.gameExePath, info.callbackWindow, lg::GetPasswordLine(info));
}

bool LGInterface::ChangePassword(const AccountInfo& info) {
  KZU_LOGI("LGInterface::ChangePassword called with gameExePath: {} account: {}", info.gameExePath, info.account);
  return RunAccountClient(info.gameExePath, info.callbackWindow, lg::ChangePasswordLine(info));
}

bool LGInterface::OnCopyData(uint32_t identifier, const std::string& data) {
  if (identifier != kCopyDataIdentifier || data.size() < 8) return false;
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    // Little-endian: the bytes 02 00 00 00 01 00 00 00 give operation 2 (register) and result 1
    // (success).
    for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(data[at + i])) << (8 * i);
    return v;
  };
  uint32_t operation = u32(0);
  uint32_t result = u32(4);
  if (operation < 1 || operation > 4) return false;
  // The text ends at its zero, or at the end of the block when the client left it out.
  std::string text(data.c_str() + 8);
  callback_.Invoke([&](ICallback& cb) {
    switch (operation) {
      // A start reports a connection with result 2, and the account operations count result 1 as
      // success. For getting a password, the text is passed as the error text.
      case 1: cb.OnConnectChanged(result == 2); break;
      case 2: cb.OnRegisterResult(result == 1, -999, text); break;
      case 3: cb.OnGetPasswordResult(result == 1, 0, "", text); break;
      case 4: cb.OnChangePasswordResult(result == 1, 0, text); break;
    }
  });
  return true;
}

}  // namespace GameInterface
