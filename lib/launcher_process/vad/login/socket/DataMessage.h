// The login gate's messages: answers the gate during login and role
// selection, reports account results to the adapter's callback, and builds
// the account requests.
//
// Handlers run on the session's network thread; requests come from the UI
// thread. Results never reach the callback on the network thread: each is
// handed, with copies of its texts, to a one-shot timer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "GameInterface.h"
#include "MySocket.h"
#include "PacketCodec.h"

// What the session learnt from the gate.
struct STServerInfo {
  uint32_t version = 230;
  std::string account;
  int certification = 0;
  int roleGatePort = 0;
  std::vector<std::string> roles;
  std::string roleName;
  std::string gameGateHost;
  int gameGatePort = 0;
};

// Game gate kept for the game start, shared by the process.
struct GameGateInfo {
  std::string host;
  int port = 0;
  std::string account;
};
GameGateInfo LastGameGate();

// Field values of a registration request (3010), as the gate's code page bytes.
struct RegisterRequest {
  std::string account, password, userName, phone, question1, answer1, email;
  std::string question2, answer2, birthday, mobilePhone;
};

class DataMessage {
 public:
  // Runs a function off the calling thread (a one-shot timer with delay 0).
  using Poster = std::function<void(std::function<void()>)>;

  DataMessage();
  ~DataMessage();
  DataMessage(const DataMessage&) = delete;
  DataMessage& operator=(const DataMessage&) = delete;

  std::shared_ptr<CMySocket> Socket() const { return socket_; }
  void SetCallback(GameInterface::ICallback* callback);
  // Replaces the one-shot timer (tests run results inline).
  void SetPoster(Poster poster);
  // Called with the role gate port when the gate names it (1016).
  void SetRoleGateFunction(std::function<void(int)> fn);
  void SetAccount(const std::string& account);
  STServerInfo ServerInfo() const;

  // A new connection: the next handshake is sent again.
  void OnConnected();
  // Handshake 3015, once per connection. False when it was not sent.
  bool SendHandshake();
  bool RegisterAccount(RegisterRequest request);
  bool ChangePassword(const std::string& account, const std::string& oldPassword, const std::string& newPassword);
  bool GetPassword(const std::string& account, const std::string& question1, const std::string& answer1,
                   const std::string& question2, const std::string& answer2, const std::string& birthday);

  // One packet as cut from the stream (without '#' and '!').
  void DecodeMessagePacket(const std::string& packet);

 private:
  struct CallbackSlot {
    std::atomic<GameInterface::ICallback*> target{nullptr};
  };

  bool Send(uint16_t ident, uint32_t recog, uint16_t param, const std::string& body);
  void Report(std::function<void(GameInterface::ICallback&)> call);
  void RoleStep();

  void Receive_LoginFail(const DefaultMessage& msg);
  void Receive_RegeditSuccess();
  void Receive_RegeditFail(const DefaultMessage& msg);
  void Receive_ChgPassWDSuccess();
  void Receive_ChgPassWDFail(const DefaultMessage& msg);
  void Receive_GetPassWDSucess(const std::string& body);
  void Receive_GetPassWDFail(const DefaultMessage& msg);
  void Receive_InquireRoleSuccess(const std::string& body);
  void Receive_QueryRoles();
  void Receive_CreateRoleFail(const DefaultMessage& msg);
  void Receive_DeleteRoleFail(const DefaultMessage& msg);
  void Receive_SelectHeroSuccess(const std::string& body);
  void Receive_LoginSuccess(const std::string& body);
  void Receive_SelectAreaSuccess(const std::string& body);
  void Receive_RoleDetail(const std::string& encodedBody);

  std::shared_ptr<CMySocket> socket_;
  std::shared_ptr<CallbackSlot> callback_;
  Poster poster_;
  std::function<void(int)> roleGateFn_;
  mutable std::mutex mutex_;
  STServerInfo info_;
  bool handshakeSent_ = false;
  uint32_t handshakeNumber_ = 0x01020304;
};
