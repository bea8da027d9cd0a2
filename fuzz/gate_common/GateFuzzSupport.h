// What the gate fuzzers put around a DataMessage: a connection that checks
// every packet the session sends and a callback that checks every result.
#pragma once

#include "lib/launcher_process/vad/login/socket/DataMessage.h"
#include "lib/launcher_process/vad/login/utils/GateLink.h"
#include "lib/launcher_process/vad/login/utils/PacketCodec.h"

#include <memory>
#include <string>
#include <string_view>

namespace kzu::gatefuzz {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Every sent packet is "#", a digit 1..9, a message text that decodes, "!";
// nothing inside it may end or start a packet.
class CheckingLink : public kzu::gate::GateLink {
 public:
  void Send(std::string bytes, std::function<void()> sent) override {
    check(bytes.size() >= 2 + kEncodedHeaderSize + 1);
    check(bytes.front() == '#' && bytes.back() == '!');
    check(bytes[1] >= '1' && bytes[1] <= '9');
    std::string_view text(bytes.data() + 2, bytes.size() - 3);
    check(text.find_first_of("#!") == std::string_view::npos);
    check(DecodeHeader(text).has_value());
    ++packets;
    if (sent) sent();
  }
  void Close() override {}
  size_t packets = 0;
};

// Results carry a text on the side that reports; the other side stays empty.
// A registration succeeds with code 0; a refusal carries code 0 (the account
// is taken, the pages' own words) or kOwnText with the gate's reason.
class CheckingCallback : public GameInterface::ICallback {
 public:
  void OnConnectChanged(bool) override {}
  void OnStatusReturn(bool, bool, bool, bool) override {}
  void OnRegisterResult(bool ok, int code, const std::string& text) override {
    check(!text.empty());
    check(ok ? code == 0 : (code == 0 || code == DataMessage::kOwnText));
  }
  void OnGetPasswordResult(bool ok, int code, const std::string& text, const std::string& error) override {
    check(code == 0);
    if (ok) check(!text.empty() && error.empty());
    else check(text.empty() || error.empty());
  }
  void OnChangePasswordResult(bool, int code, const std::string& text) override { check(code == 0 && !text.empty()); }
  void OnRandomCode(int, const std::string&) override {}
};

// One session's message handling, results run inline.
struct Session {
  std::shared_ptr<CheckingLink> link = std::make_shared<CheckingLink>();
  CheckingCallback callback;
  DataMessage dm;
  Session() {
    dm.SetPoster([](std::function<void()> fn) { fn(); });
    dm.SetCallback(&callback);
    dm.Socket()->SetConnection(link);
  }
};

}  // namespace kzu::gatefuzz
