// Helpers of the login gate tests: a callback that records what it is told,
// a link that records what the session sends, and a reader of sent packets.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/kzu-gatesim/EnvelopeUnwrap.h"
#include "lib/launcher_process/vad/common/GateCallback.h"
#include "lib/launcher_process/vad/login/utils/GateLink.h"
#include "lib/launcher_process/vad/login/utils/PacketCodec.h"
#include "lib/launcher_process/vad/login/utils/PacketFraming.h"

namespace kzu::logintest {

// The envelope switch is process-wide and a gate never turns it off: every
// test starts and ends with it off, whatever the test before it did.
class EnvelopeSwitchReset : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { kzu::gate::SetEnvelopeEnabled(false); }
  void OnTestEnd(const testing::TestInfo&) override { kzu::gate::SetEnvelopeEnabled(false); }
};
inline const bool kEnvelopeSwitchReset = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new EnvelopeSwitchReset);
  return true;
}();

struct Result {
  std::string kind;  // "register", "getpass", "change", "connect", "status", "random"
  bool ok = false;
  int code = 0;
  std::string text, text2;
};

class RecordingCallback : public GameInterface::ICallback {
 public:
  void OnConnectChanged(bool c) override { add({"connect", c, 0, "", ""}); }
  void OnStatusReturn(bool a, bool, bool, bool) override { add({"status", a, 0, "", ""}); }
  void OnRegisterResult(bool ok, int code, const std::string& t) override { add({"register", ok, code, t, ""}); }
  void OnGetPasswordResult(bool ok, int code, const std::string& t, const std::string& e) override {
    add({"getpass", ok, code, t, e});
  }
  void OnChangePasswordResult(bool ok, int code, const std::string& t) override { add({"change", ok, code, t, ""}); }
  void OnRandomCode(int v, const std::string& t) override { add({"random", true, v, t, ""}); }

  std::vector<Result> results() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }
  size_t count() const { return results().size(); }
  Result last() const {
    auto r = results();
    return r.empty() ? Result{} : r.back();
  }

 private:
  void add(Result r) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(std::move(r));
  }
  mutable std::mutex mutex_;
  std::vector<Result> results_;
};

class RecordingLink : public kzu::gate::GateLink {
 public:
  void Send(std::string bytes, std::function<void()> sent) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(std::move(bytes));
    }
    if (sent) sent();
  }
  void Close() override { closed = true; }
  std::vector<std::string> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  bool closed = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> sent_;
};

// One sent packet taken apart the way the gate does it.
struct SentPacket {
  int digit = 0;
  DefaultMessage header;
  std::string chars;  // body characters (envelope undone)
  std::string body;   // the body characters decoded
  bool enveloped = false;
};

inline SentPacket readSent(const std::string& wire) {
  SentPacket p;
  p.digit = wire.at(1) - '0';
  std::string text = wire.substr(2, wire.size() - 3);
  p.header = *DecodeHeader(text);
  std::string chars = text.substr(22);
  std::string bytes = DecodeString(chars);
  if (kzu::gatesim::LooksEnveloped(bytes)) {
    chars = kzu::gatesim::UnwrapEnvelope(bytes).body;
    p.enveloped = true;
  }
  p.chars = chars;
  p.body = DecodeString(chars);
  return p;
}

// A callback whose register notification holds until the owner starts to
// clear it (SetCallback(nullptr)), then watches for a while whether the
// clearing returns while the notification is still running. Like a page, it
// hands its work to the UI thread by posting, never by waiting on it.
class HoldingCallback : public RecordingCallback {
 public:
  void OnRegisterResult(bool ok, int code, const std::string& t) override {
    entered = true;
    holding.wait(false);
    // Posting to the UI thread, as a page does; the UI thread may be the one clearing us.
    {
      std::lock_guard<std::mutex> lock(uiMutex);
      uiQueue.push_back(t);
    }
    // A correct clearing cannot return before this notification does.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
         std::chrono::steady_clock::now() < end && !overlapped;) {
      if (cleared) overlapped = true;
      std::this_thread::yield();
    }
    RecordingCallback::OnRegisterResult(ok, code, t);
    finished = true;
  }
  // Called by the owner right before and right after SetCallback(nullptr).
  void clearing() {
    holding = true;
    holding.notify_all();
  }
  void clearedNow() { cleared = true; }

  std::atomic<bool> entered{false}, holding{false}, cleared{false}, overlapped{false}, finished{false};
  std::mutex uiMutex;
  std::vector<std::string> uiQueue;
};

// A gate packet as it arrives (without '#' and '!').
inline std::string gatePacket(uint16_t ident, int32_t recog, const std::string& body = {}, uint16_t param = 0) {
  return *MakeMessage(static_cast<uint32_t>(recog), 0, ident, param, 0, 0, body.c_str());
}

}  // namespace kzu::logintest
