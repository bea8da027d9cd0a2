// The game launch adapters' common contract: one adapter per game engine
// (VAD, LF, LG) behind BaseInterface, results back through ICallback
// (declared with the login gate client, which reports through it too).
//
// Adapter operations are called on the UI thread. ICallback notifications
// arrive on other threads (timer threads, the login library's threads) or,
// for the LG adapter, on the thread that delivers the game client's reports;
// implementers move to the UI thread themselves before touching a page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/launcher_process/vad/common/GateCallback.h"

namespace GameInterface {

struct StartGameInfo {
  std::string gameExePath;      // UTF-8
  uint32_t callbackWindow = 0;  // window id of the page that receives reports
  std::string host;             // login gate host
  uint16_t port = 0;
  std::string account;
  std::string extraText;  // handed to the client unchanged
  uint16_t option1 = 0;
  int32_t option2 = 0;
  int32_t option3 = 0;
  int32_t option4 = 0;
};

// Request record of the three account operations; text1..text9 mean:
//   RegisterAccount: password, user name, birthday, question 1, answer 1,
//                    question 2, answer 2, e-mail, verification code
//   GetPassword:     birthday, question 1, answer 1, question 2, answer 2
//   ChangePassword:  old password, new password
struct AccountInfo {
  std::string gameExePath;
  uint32_t callbackWindow = 0;
  std::string host;
  uint16_t port = 0;
  std::string account;
  std::string text1, text2, text3, text4, text5, text6, text7, text8, text9;
};

// A started game client; empty when the start failed.
using ProcessResult = std::optional<int>;

class BaseInterface {
 public:
  virtual ~BaseInterface() = default;
  virtual bool Init() = 0;
  virtual void Uninit() = 0;
  virtual ProcessResult StartGame(const StartGameInfo& info, bool showWindow) = 0;
  virtual bool RegisterAccount(const AccountInfo& info) = 0;
  virtual bool GetPassword(const AccountInfo& info) = 0;
  virtual bool ChangePassword(const AccountInfo& info) = 0;
  virtual void SetCallback(ICallback* callback) = 0;
  virtual bool Connect(const std::string& host, int port) = 0;
  // True while a game client that this adapter started for an account
  // operation still runs: its answer may come yet, and no second one should
  // start beside it. Adapters that talk to the gate themselves have none.
  virtual bool AccountClientRunning() { return false; }
  // Whether the account operations start a game client at all (LG).
  virtual bool StartsAccountClients() const { return false; }
};

}  // namespace GameInterface
