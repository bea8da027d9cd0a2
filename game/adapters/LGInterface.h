// Adapter of the LG engine: the game client does the account work itself.
// Every operation starts the client with a command line, and the client
// reports back through the copy-data channel of the callback window.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "lib/launcher_process/vad/common/CallbackSlot.h"
#include "game/adapters/CopyDataChannel.h"
#include "game/adapters/GameInterface.h"
#include "game/adapters/GameLauncher.h"

namespace GameInterface {

class LGInterface : public BaseInterface {
 public:
  static constexpr uint32_t kCopyDataIdentifier = 0x2001;

  LGInterface() : config_(LaunchConfig::FromSettings()) {}
  explicit LGInterface(LaunchConfig config) : config_(std::move(config)) {}
  ~LGInterface() override;

  bool Init() override { return true; }
  void Uninit() override {}
  ProcessResult StartGame(const StartGameInfo& info, bool showWindow) override;
  bool RegisterAccount(const AccountInfo& info) override;
  bool GetPassword(const AccountInfo& info) override;
  bool ChangePassword(const AccountInfo& info) override;
  // Once it returns, no report reaches the previous target (CallbackSlot.h).
  void SetCallback(ICallback* callback) override { callback_.Set(callback); }
  bool Connect(const std::string&, int) override { return true; }
  bool AccountClientRunning() override;
  bool StartsAccountClients() const override { return true; }

  // A copy-data record from the game client: taken (true) only with the
  // identifier 0x2001 and an operation from 1 to 4. The data block holds
  // operation (u32 LE), result (u32 LE) and a zero-terminated text.
  bool OnCopyData(uint32_t identifier, const std::string& data);
  // Folder of the report channel (empty until an operation opened it).
  std::string ReportFolder();

 private:
  ProcessResult Run(const std::string& exe, uint32_t window, const std::string& line, bool show);
  // Starts the client of an account operation and keeps its process id.
  bool RunAccountClient(const std::string& exe, uint32_t window, const std::string& line);
  // Opens the report channel of `window` unless it is open; its folder, or
  // empty when it cannot be opened.
  std::string ListenTo(uint32_t window);

  LaunchConfig config_;
  kzu::gate::CallbackSlot callback_;
  std::mutex channelMutex_;
  std::unique_ptr<CopyDataChannel> channel_;
  std::atomic<int> accountClient_{0};
};

}  // namespace GameInterface
