// Adapter of the LF engine: the closed login library does the gate's work;
// the game client starts with an enciphered command line.
#pragma once

#include <atomic>
#include <string>

#include "game/adapters/GameInterface.h"
#include "game/adapters/GameLauncher.h"
#include "game/adapters/LFLibrary.h"

namespace GameInterface {

struct LFConfig {
  std::string library = "libGameLoginCall.so";  // loaded through the library search path
  std::string key = "~!QZ1999-01-01!~";         // 16 bytes shared with library and client
  LaunchConfig launch;
  static LFConfig FromSettings();
};

class LFInterface : public BaseInterface {
 public:
  LFInterface() : LFInterface(LFConfig::FromSettings()) {}
  explicit LFInterface(LFConfig config) : config_(std::move(config)) {}
  ~LFInterface() override;

  bool Init() override;
  void Uninit() override;
  ProcessResult StartGame(const StartGameInfo& info, bool showWindow) override;
  bool RegisterAccount(const AccountInfo& info) override;
  bool GetPassword(const AccountInfo& info) override;
  bool ChangePassword(const AccountInfo& info) override;
  void SetCallback(ICallback* callback) override;
  bool Connect(const std::string& host, int port) override;

  // The records as sent (zero-filled C strings, each cut to its field).
  static std::string RegisterRecord(const AccountInfo& info);
  static std::string GetPasswordRecord(const AccountInfo& info);
  static std::string ChangePasswordRecord(const AccountInfo& info);
  // The plain entry point table.
  static std::string EntryTable();

 private:
  struct Binding {
    void* module = nullptr;
    GlConnect glConnect = nullptr;
    GlFreeSocket glFreeSocket = nullptr;
    GlGetConnected glGetConnected = nullptr;
    GlSendRecord glSendRegUser = nullptr;
    GlSendRecord glSendChangePassword = nullptr;
    GlSendRecord glSendGetPassword = nullptr;
    GlSendGetRandomCode glSendGetRandomCode = nullptr;
  };

  LFConfig config_;
  Binding binding_;
  std::atomic<ICallback*> callback_{nullptr};
};

}  // namespace GameInterface
