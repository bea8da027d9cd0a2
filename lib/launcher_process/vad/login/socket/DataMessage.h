// The login gate's messages: answers the gate during login and role
// selection, reports account results to the adapter's callback, and builds
// the account requests.
//
// Handlers run on the session's network thread; requests come from the UI
// thread. Results never reach the callback on the network thread: each is
// handed, with copies of its texts, to a one-shot timer. Once SetCallback
// has returned, no result reaches the previous target (see CallbackSlot.h).
//
// Texts handed to the callback are GBK, the gate's code page: the gate's own
// bytes as they came, and our texts converted to it.
//
// The gate answers account requests in the order they were sent. An answer
// is reported only as the result of the request it belongs to: an answer of
// another operation fails the request waiting for it, and an answer nobody
// asked for is logged and dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/launcher_process/vad/common/CallbackSlot.h"
#include "lib/launcher_process/vad/common/GateCallback.h"
#include "lib/launcher_process/vad/login/utils/GateMessages.h"
#include "lib/launcher_process/vad/login/utils/MySocket.h"
#include "lib/launcher_process/vad/login/utils/PacketCodec.h"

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

  // Requests that may wait for their answers at one time.
  static constexpr size_t kMaxPendingRequests = 16;
  // Reported (in GBK) when the gate answers a request with another operation's answer.
  static constexpr const char* kWrongAnswerText = "网关的回应与请求不符";
  // Result code that tells the pages to show the text handed over with it.
  static constexpr int kOwnText = -999;
  static constexpr const char* kConnectionLostText = "与登录网关的连接已断开，请重试";

  std::shared_ptr<CMySocket> Socket() const { return socket_; }
  // Waits for results being delivered to the previous target (CallbackSlot).
  void SetCallback(GameInterface::ICallback* callback);
  // Replaces the one-shot timer (tests run results inline).
  void SetPoster(Poster poster);
  // Called with the role gate port when the gate names it (1016).
  void SetRoleGateFunction(std::function<void(int)> fn);
  void SetAccount(const std::string& account);
  STServerInfo ServerInfo() const;

  // A new connection: the next handshake is sent again; answers to requests
  // of the previous connection will not come.
  void OnConnected();
  // The connection went (closed by the gate, a new login, a logout): no
  // answer will come for the requests waiting, so each fails with
  // kConnectionLostText instead of leaving its page waiting for ever.
  void OnConnectionLost();
  // Handshake 3015, once per connection. False when it was not sent.
  bool SendHandshake();
  bool RegisterAccount(RegisterRequest request);
  bool ChangePassword(const std::string& account, const std::string& oldPassword, const std::string& newPassword);
  bool GetPassword(const std::string& account, const std::string& question1, const std::string& answer1,
                   const std::string& question2, const std::string& answer2, const std::string& birthday);

  // One packet as cut from the stream (without '#' and '!').
  void DecodeMessagePacket(const std::string& packet);

 private:
  enum class Operation { Register, ChangePassword, GetPassword };
  struct PendingRequest {
    Operation operation;
    uint64_t id;
  };

  bool Send(GateIdent ident, uint32_t recog, uint16_t param, const std::string& body);
  // Sends an account request and notes that its answer is awaited.
  bool SendRequest(Operation operation, const std::function<bool()>& send);
  // True when the oldest waiting request is `answered`; otherwise that
  // request (if any) is reported failed and the answer is not used.
  bool TakeAnswer(Operation answered);
  void ReportFailure(Operation operation, const std::string& text);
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
  std::shared_ptr<kzu::gate::CallbackSlot> callback_;
  Poster poster_;
  std::function<void(int)> roleGateFn_;
  mutable std::mutex mutex_;
  STServerInfo info_;
  bool handshakeSent_ = false;
  std::deque<PendingRequest> pending_;
  uint64_t nextRequestId_ = 0;
  uint32_t handshakeNumber_ = kHandshakeNumber;
};
