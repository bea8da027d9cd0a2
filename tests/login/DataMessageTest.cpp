// The gate's messages: result texts, the requests we build, the login and
// role sequence, and what reaches the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <sstream>

#include <thread>

#include "lib/launcher_process/vad/login/socket/DataMessage.h"
#include "lib/launcher_process/vad/common/LogLine.h"
#include "lib/launcher_process/vad/login/socket/LoginSK.h"
#include "tests/support/TestSupport.h"
#include "tests/login/LoginTestSupport.h"
#include "lib/launcher_process/vad/login/utils/PacketFraming.h"
#include "platform/Platform.h"

using kzu::logintest::gatePacket;
using kzu::logintest::readSent;

namespace {

struct Fixture {
  std::shared_ptr<kzu::logintest::RecordingLink> link = std::make_shared<kzu::logintest::RecordingLink>();
  kzu::logintest::RecordingCallback callback;
  DataMessage dm;
  Fixture() {
    dm.SetPoster([](std::function<void()> fn) { fn(); });
    dm.SetCallback(&callback);
    dm.Socket()->SetConnection(link);
  }
  kzu::logintest::SentPacket lastSent() { return readSent(link->sent().back()); }
  // Sends the request whose answer a result of `kind` is.
  void request(const std::string& kind) {
    if (kind == "register") {
      ASSERT_TRUE(dm.RegisterAccount({"hero", "pw1234", "", "", "", "", "", "", "", "", "11111111111"}));
    } else if (kind == "change") {
      ASSERT_TRUE(dm.ChangePassword("acc", "old", "new"));
    } else {
      ASSERT_TRUE(dm.GetPassword("acc", "q1", "a1", "q2", "a2", "1990/01/01"));
    }
  }
};

TEST(DataMessage, ResultTexts) {
  struct Case {
    uint16_t ident;
    int32_t recog;
    const char* kind;
    bool ok;
    std::string text;   // first text
    std::string text2;  // second text (password retrieval)
  };
  const Case cases[] = {
      {1001, 0, "register", true, "注册成功", ""},
      {1002, 0, "register", false, "这个帐号已被注册", ""},
      {1002, -1, "register", false, "账号创建失败，请确认账号是否包括空格、及非法字符！", ""},
      {1002, -2, "register", false, "此帐号名被禁止使用！", ""},
      {1002, -3, "register", false, "帐号和密码相同", ""},
      {1002, -4, "register", false, "问题1和问题2相同", ""},
      {1002, -5, "register", false, "密码过于简单", ""},
      {1003, 0, "change", true, "密码已修改成功", ""},
      {1004, -1, "change", false, "输入的原始密码不正确", ""},
      {1004, -2, "change", false, "此帐号被服务器锁定。", ""},
      {1004, 5, "change", false, "修改失败 为啥呢", ""},
      {1006, 0, "getpass", false, "", "输入的账号不存在\r\n"},
      {1006, -1, "getpass", false, "", "问题答案不正确!!!\r\n"},
      {1006, -2, "getpass", false, "", "此账号被锁定!!!\r请稍后三分钟再重新找回!\r\n"},
      {1006, -3, "getpass", false, "", "答案输入不正确!!!\r\n"},
      {1006, 9, "getpass", false, "", "未知错误!\r\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.request(c.kind);
    f.dm.DecodeMessagePacket(gatePacket(c.ident, c.recog));
    ASSERT_EQ(f.callback.count(), 1u) << c.ident << "/" << c.recog;
    auto r = f.callback.last();
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.ok, c.ok);
    // Only a taken account (and the successes) use code 0; every other refusal
    // asks the page to show the gate's own reason.
    EXPECT_EQ(r.code, c.kind == std::string("register") && !c.ok && c.recog != 0 ? DataMessage::kOwnText : 0);
    // Texts reach the page in the gate's code page, like the gate's own bytes.
    EXPECT_EQ(r.text, kzu::platform::utf8ToGbk(c.text)) << c.ident << "/" << c.recog;
    EXPECT_EQ(r.text2, kzu::platform::utf8ToGbk(c.text2)) << c.ident << "/" << c.recog;
  }
}

// Answers go to the request waiting for them, in the order sent; an answer
// of another operation fails that request instead of passing for its success.
TEST(DataMessage, AnswerMustBelongToTheRequest) {
  using Step = std::pair<std::string, uint16_t>;  // request kind ("" none) and answer ident (0 none)
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> results;  // "kind ok|fail text"
  };
  const std::string wrong = DataMessage::kWrongAnswerText;
  const Case cases[] = {
      {"registered to a password change", {{"change", 1001}}, {"change fail " + wrong}},
      {"password changed to a registration", {{"register", 1003}}, {"register fail " + wrong}},
      {"registered to a retrieval", {{"getpass", 1001}}, {"getpass fail " + wrong}},
      {"password to a registration", {{"register", 1005}}, {"register fail " + wrong}},
      {"nobody asked", {{"", 1001}, {"", 1005}, {"", 1286}}, {}},
      {"answers in the order asked",
       {{"register", 0}, {"change", 1001}, {"", 1003}},
       {"register ok 注册成功", "change ok 密码已修改成功"}},
      {"one answer per request", {{"register", 1001}, {"", 1001}}, {"register ok 注册成功"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (const auto& [kind, ident] : c.steps) {
      if (!kind.empty()) f.request(kind);
      if (ident != 0) f.dm.DecodeMessagePacket(gatePacket(ident, 0, "x"));
    }
    std::vector<std::string> got;
    for (const auto& r : f.callback.results()) {
      got.push_back(r.kind + (r.ok ? " ok " : " fail ") + kzu::platform::gbkToUtf8(r.text.empty() ? r.text2 : r.text));
    }
    EXPECT_EQ(got, c.results);
  }
}

TEST(DataMessage, RequestThatWasNotSentWaitsForNoAnswer) {
  Fixture f;
  f.dm.Socket()->SetConnection(nullptr);
  EXPECT_FALSE(f.dm.ChangePassword("acc", "old", "new"));
  f.dm.Socket()->SetConnection(f.link);
  f.request("register");
  f.dm.DecodeMessagePacket(gatePacket(1001, 0));
  ASSERT_EQ(f.callback.count(), 1u);
  EXPECT_EQ(f.callback.last().kind, "register");
  EXPECT_TRUE(f.callback.last().ok);
}

// Results run on other threads; once SetCallback returns, none may still be
// running with the old target, and none may start.
TEST(DataMessage, ClearingTheCallbackWaitsForResultsInFlight) {
  std::vector<std::thread> threads;
  Fixture f;
  kzu::logintest::HoldingCallback holding;
  f.dm.SetPoster([&](std::function<void()> fn) { threads.emplace_back(std::move(fn)); });
  f.dm.SetCallback(&holding);
  f.request("register");
  f.dm.DecodeMessagePacket(gatePacket(1001, 0));
  ASSERT_TRUE(kzu::test::waitUntil([&] { return holding.entered.load(); }));
  holding.clearing();
  f.dm.SetCallback(nullptr);
  holding.clearedNow();
  EXPECT_FALSE(holding.overlapped) << "SetCallback(nullptr) returned while a result was running";
  EXPECT_TRUE(holding.finished);
  f.request("change");
  f.dm.DecodeMessagePacket(gatePacket(1003, 0));
  for (auto& t : threads) t.join();
  EXPECT_EQ(holding.count(), 1u);
  // The page's posted work is there for the UI thread to run.
  EXPECT_EQ(holding.uiQueue, std::vector<std::string>{kzu::platform::utf8ToGbk("注册成功")});
}

// A page may let go of the adapter from inside a result: that must neither
// wait for itself nor let a later result through.
TEST(DataMessage, ClearingTheCallbackFromInsideAResult) {
  struct SelfClearing : kzu::logintest::RecordingCallback {
    DataMessage* dm = nullptr;
    std::atomic<bool> returned{false};
    void OnRegisterResult(bool ok, int code, const std::string& t) override {
      dm->SetCallback(nullptr);
      returned = true;
      RecordingCallback::OnRegisterResult(ok, code, t);
    }
  };
  std::vector<std::thread> threads;
  Fixture f;
  SelfClearing cb;
  cb.dm = &f.dm;
  f.dm.SetPoster([&](std::function<void()> fn) { threads.emplace_back(std::move(fn)); });
  f.dm.SetCallback(&cb);
  f.request("register");
  f.dm.DecodeMessagePacket(gatePacket(1001, 0));
  if (!kzu::test::waitUntil([&] { return cb.returned.load(); })) {
    for (auto& t : threads) t.detach();  // stuck for good: report instead of hanging
    FAIL() << "SetCallback waited for itself";
  }
  f.request("register");
  f.dm.DecodeMessagePacket(gatePacket(1001, 0));
  for (auto& t : threads) t.join();
  EXPECT_EQ(cb.count(), 1u);
}

TEST(DataMessage, RetrievedPasswordReachesThePageButNotTheLog) {
  Fixture f;
  f.request("getpass");
  kzu::log::setThreshold("gate", kzu::log::Level::Debug);  // even the per-packet lines
  testing::internal::CaptureStdout();
  f.dm.DecodeMessagePacket(gatePacket(1005, 0, "S3cret!pw"));
  std::string log = testing::internal::GetCapturedStdout();
  kzu::log::setThreshold("gate", kzu::log::Level::Info);
  auto r = f.callback.last();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, kzu::platform::utf8ToGbk("密码已找回成功 已复制到剪切板\r\n\n密码为:     ") + "S3cret!pw");
  EXPECT_EQ(r.text2, "");
  EXPECT_EQ(log.find("S3cret"), std::string::npos) << log;
  EXPECT_NE(log.find("登录消息 Ident=1005"), std::string::npos) << log;
}

TEST(DataMessage, ShortOrBrokenPacketsAreDropped) {
  Fixture f;
  std::string full = gatePacket(1001, 0);
  f.dm.DecodeMessagePacket(full.substr(0, 21));
  f.dm.DecodeMessagePacket(std::string(22, '}'));
  EXPECT_EQ(f.callback.count(), 0u);
  EXPECT_TRUE(f.link->sent().empty());
}

TEST(DataMessage, HandshakeOncePerConnection) {
  Fixture f;
  EXPECT_TRUE(f.dm.SendHandshake());
  EXPECT_FALSE(f.dm.SendHandshake());
  ASSERT_EQ(f.link->sent().size(), 1u);
  auto p = f.lastSent();
  EXPECT_EQ(p.header.Ident, 3015);
  EXPECT_EQ(p.header.Recog, 0x01020304u);
  EXPECT_EQ(p.header.Param, 1);
  EXPECT_EQ(p.body, "EDCB");
  f.dm.OnConnected();
  EXPECT_TRUE(f.dm.SendHandshake());
}

TEST(DataMessage, AccountRequests) {
  Fixture f;
  ASSERT_TRUE(f.dm.ChangePassword("acc", "old", "new"));
  auto change = f.lastSent();
  EXPECT_EQ(change.header.Ident, 3011);
  EXPECT_EQ(change.body, "acc\told\tnew");
  ASSERT_TRUE(f.dm.GetPassword("acc", "q1", "a1", "q2", "a2", "1990/01/01"));
  auto get = f.lastSent();
  EXPECT_EQ(get.header.Ident, 3007);
  EXPECT_EQ(get.body, "acc\tq1\ta1\tq2\ta2\t1990/01/01");
}

TEST(DataMessage, RegisterRecords) {
  Fixture f;
  RegisterRequest r{" Hero01\t", " pw1234\r\n", "name", "", "q1", "a1", "e@x", "q2", "a2", "1990/01/01", "11111111111"};
  ASSERT_TRUE(f.dm.RegisterAccount(r));
  auto sent = f.lastSent();
  ASSERT_EQ(sent.header.Ident, 3010);
  // Each record is encoded on its own: 174 bytes give 232 characters.
  std::string user = DecodeString(sent.chars.substr(0, 232));
  std::string extra = DecodeString(sent.chars.substr(232));
  ASSERT_EQ(user.size(), 174u);
  ASSERT_EQ(extra.size(), 101u);
  auto at = [](const std::string& rec, size_t off) {
    return rec.substr(off + 1, static_cast<unsigned char>(rec[off]));
  };
  EXPECT_EQ(at(user, 0), "hero01");  // trimmed and lower-cased
  EXPECT_EQ(at(user, 31), "pw1234");
  EXPECT_EQ(at(user, 48), "name");
  EXPECT_EQ(at(user, 69), "650101-1455111");
  EXPECT_EQ(at(user, 99), "q1");
  EXPECT_EQ(at(user, 120), "a1");
  EXPECT_EQ(at(user, 133), "e@x");
  EXPECT_EQ(at(extra, 0), "q2");
  EXPECT_EQ(at(extra, 21), "a2");
  EXPECT_EQ(at(extra, 34), "1990/01/01");
  EXPECT_EQ(at(extra, 45), "11111111111");
  EXPECT_EQ(f.dm.ServerInfo().account, "hero01");
}

TEST(DataMessage, RegisterRefusals) {
  struct Case {
    std::string account, password;
    std::string why;
  };
  const Case cases[] = {
      {"\xD5\xC5\xC8\xFD", "pw1234", "double-byte account"},
      {"hero", "\xC3\xDC\xC2\xEB", "double-byte password"},
      {std::string(31, 'a'), "pw1234", "account longer than its field"},
      {"hero", std::string(17, 'p'), "password longer than its field"},
  };
  for (const auto& c : cases) {
    Fixture f;
    RegisterRequest r{c.account, c.password, "", "", "", "", "", "", "", "", "11111111111"};
    EXPECT_FALSE(f.dm.RegisterAccount(r)) << c.why;
    EXPECT_TRUE(f.link->sent().empty()) << c.why;
  }
}

TEST(DataMessage, SendWhileDisconnectedFails) {
  Fixture f;
  f.dm.Socket()->SetConnection(nullptr);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(f.dm.ChangePassword("acc", "old", "new"));
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.rfind("LOGE ", 0), 0u) << log;
  EXPECT_NE(log.find("网络已经断开了 发送数据无效的"), std::string::npos);
  EXPECT_EQ(log.find("old"), std::string::npos);
}

TEST(DataMessage, LoginAndRoleSequence) {
  Fixture f;
  int roleGatePort = 0;
  f.dm.SetRoleGateFunction([&](int port) { roleGatePort = port; });
  f.dm.SetAccount("hero");
  f.dm.DecodeMessagePacket(gatePacket(1662, 0));
  EXPECT_EQ(f.lastSent().header.Ident, 10659);
  EXPECT_EQ(f.lastSent().body, "");

  f.dm.DecodeMessagePacket(gatePacket(1015, 0, "zone"));
  EXPECT_EQ(f.lastSent().header.Ident, 3004);
  EXPECT_EQ(f.lastSent().body, "\xD0\xA1\xBB\xA2");  // 小虎 in GBK, like every gate body

  f.dm.DecodeMessagePacket(gatePacket(1016, 0, "10.0.0.1/7100/4242"));
  EXPECT_EQ(roleGatePort, 7100);
  f.dm.DecodeMessagePacket(gatePacket(1008, 0));
  EXPECT_EQ(f.lastSent().header.Ident, 3000);
  EXPECT_EQ(f.lastSent().body, "hero/4242");

  f.dm.DecodeMessagePacket(gatePacket(1007, 0, ""));  // no roles: create one
  auto create = f.lastSent();
  EXPECT_EQ(create.header.Ident, 3001);
  ASSERT_GT(create.body.size(), 5u);
  EXPECT_EQ(create.body.substr(0, 5), "hero/");
  EXPECT_EQ(create.body.substr(create.body.size() - 6), "/2/0/0");

  f.dm.DecodeMessagePacket(gatePacket(1009, 2));  // name taken: the role step runs again
  EXPECT_EQ(f.lastSent().header.Ident, 3001);

  f.dm.DecodeMessagePacket(gatePacket(1007, 2, "first/*last/third"));
  EXPECT_EQ(f.lastSent().header.Ident, 3003);
  EXPECT_EQ(f.lastSent().body, "**/hero/last");
  EXPECT_EQ(f.dm.ServerInfo().roles, (std::vector<std::string>{"first", "last", "third"}));

  f.dm.DecodeMessagePacket(gatePacket(1007, 2, "first/second"));  // no mark: the first one
  EXPECT_EQ(f.lastSent().body, "**/hero/first");

  f.dm.DecodeMessagePacket(gatePacket(1012, 0, "10.0.0.2"));  // malformed: nothing stored
  EXPECT_EQ(f.dm.ServerInfo().gameGatePort, 0);
  f.dm.DecodeMessagePacket(gatePacket(1012, 0, "10.0.0.2/7200"));
  auto gate = LastGameGate();
  EXPECT_EQ(gate.host, "10.0.0.2");
  EXPECT_EQ(gate.port, 7200);
  EXPECT_EQ(gate.account, "hero");
  EXPECT_EQ(f.callback.count(), 0u);  // none of this concerns the page
}

TEST(DataMessage, EnvelopeRequestedWrapsEveryLaterRequest) {
  Fixture f;
  Fixture other;  // another session of the same process
  f.dm.DecodeMessagePacket(gatePacket(10660, 0));
  EXPECT_TRUE(kzu::gate::EnvelopeEnabled());
  ASSERT_TRUE(other.dm.ChangePassword("acc", "old", "new"));
  auto p = other.lastSent();
  EXPECT_TRUE(p.enveloped);
  EXPECT_EQ(p.body, "acc\told\tnew");
}

// A gate that floods us with packets must not flood the log: the lines
// written per read and per packet are debug lines, and every line of the
// session is rate-limited by where it is written.
TEST(GateLog, GateFloodDoesNotFloodTheLog) {
  auto dm = std::make_shared<DataMessage>();
  kzu::logintest::RecordingCallback callback;
  dm->SetPoster([](std::function<void()> fn) { fn(); });
  dm->SetCallback(&callback);
  dm->Socket()->SetConnection(std::make_shared<kzu::logintest::RecordingLink>());
  auto sk = std::make_shared<LoginSK>();
  sk->SetDataMessage(dm);
  std::string chunk;
  for (int i = 0; i < 1000; ++i) {
    chunk += "#" + gatePacket(i % 2 ? 4242 : 1000, -1, "note") + "!";  // unknown ident; login failed
  }
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "debug on" : "debug off");
    kzu::log::setThreshold("gate", debug ? kzu::log::Level::Debug : kzu::log::Level::Info);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 40; ++i) sk->_readerRecvDataQueue(chunk);  // 40,000 packets, 1.3 MB
    std::string log = testing::internal::GetCapturedStdout();
    kzu::log::setThreshold("gate", kzu::log::Level::Info);
    EXPECT_LT(log.size(), 64u * 1024) << log.substr(0, 2000);
    if (!debug) {
      EXPECT_NE(log.find("未知消息 4242"), std::string::npos);  // the first lines of a site do appear
    }
    EXPECT_EQ(log.find("登录消息") != std::string::npos, debug);
  }
}

}  // namespace
