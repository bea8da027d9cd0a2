// One client connection of the simulated login gate: cuts the client's
// packets ("#<digit><header><body>!"), undoes the envelope, acts on the
// requests and produces the gate's answers ("#<header><body>!").
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tools/kzu-gatesim/GateAccounts.h"
#include "lib/launcher_process/vad/login/utils/GateMessages.h"
#include "lib/launcher_process/vad/login/utils/PacketCodec.h"
#include "lib/launcher_process/vad/login/utils/RecvDataQueue.h"

namespace kzu::gatesim {

struct GateOptions {
  // After the first successful account operation, play the login and role
  // selection sequence down to the game gate.
  bool playLogin = false;
  // Ask for the envelope after this many answered account requests
  // (0: right after the handshake; negative: never).
  int envelopeAfter = -1;
};

class GateSession {
 public:
  using Log = std::function<void(const std::string&)>;
  GateSession(GateAccounts& accounts, GateOptions options, Log log);

  // Takes received bytes; returns the bytes to send back (possibly empty).
  std::string Feed(std::string_view bytes);
  // The peer broke the protocol badly enough that the gate hangs up.
  bool WantsClose() const { return close_; }

  static constexpr size_t kMaxPending = 64 * 1024;
  // A password retrieval for this account is answered with 1286 and
  // kOwnWordsText; one for kHangUpAccount closes the connection unanswered.
  static constexpr const char* kOwnWordsAccount = "gatewords";
  static constexpr const char* kOwnWordsText = "请到官网联系客服找回密码";
  static constexpr const char* kHangUpAccount = "gatehangup";

 private:
  void OnPacket(const std::string& packet);
  void Answer(GateIdent ident, int32_t recog, const std::string& body = {}, uint16_t param = 0);
  void AfterAccountAnswer(bool success, const std::string& account);
  void Register(const std::string& chars);
  void ChangePassword(const std::string& body);
  void GetPassword(const std::string& body);
  void LoginStep(GateIdent ident, const std::string& body);

  GateAccounts& accounts_;
  GateOptions options_;
  Log log_;
  RecvDataQueue pending_{kMaxPending};
  std::string out_;
  bool close_ = false;
  bool handshake_ = false;
  bool envelopeAsked_ = false;
  bool loginStarted_ = false;
  int answered_ = 0;
  std::string loginAccount_;
};

}  // namespace kzu::gatesim
