// The VAD adapter against kzu-gatesim over loopback: the account operations,
// the envelope switched on mid-session, the login sequence and a gate that is down.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "tests/login/GateSimProcess.h"
#include "tests/login/LoginTestSupport.h"
#include "lib/launcher_process/vad/login/utils/PacketFraming.h"
#include "platform/Platform.h"
#include "game/adapters/VadInterface.h"

using kzu::logintest::GateSimProcess;
using kzu::logintest::RecordingCallback;

namespace {

GameInterface::AccountInfo account(const std::string& name) {
  GameInterface::AccountInfo a;
  a.account = name;
  a.text1 = "pass1234";    // password
  a.text2 = "Tester";      // user name
  a.text3 = "1990/01/02";  // birthday
  a.text4 = "q-one";
  a.text5 = "a-one";
  a.text6 = "q-two";
  a.text7 = "a-two";
  a.text8 = "t@example.org";
  return a;
}

class GateEndToEnd : public testing::Test {
 protected:
  void connect(GateSimProcess& gate) {
    ASSERT_GT(gate.port(), 0) << "kzu-gatesim did not start";
    vad.SetCallback(&callback);
    ASSERT_TRUE(vad.Init());
    ASSERT_TRUE(vad.Connect("127.0.0.1", gate.port()));
    ASSERT_TRUE(kzu::test::waitUntil([&] { return vad.IsConnected() && gate.logHas("send ident=5011"); }));
  }
  // Waits for the next result and returns it.
  kzu::logintest::Result next() {
    size_t want = ++seen;
    EXPECT_TRUE(kzu::test::waitUntil([&] { return callback.count() >= want; })) << "no answer " << want;
    auto all = callback.results();
    auto r = all.size() >= want ? all[want - 1] : kzu::logintest::Result{};
    // The page gets GBK texts (ours and the gate's alike) and converts them once.
    r.text = kzu::platform::gbkToUtf8(r.text);
    r.text2 = kzu::platform::gbkToUtf8(r.text2);
    return r;
  }

  RecordingCallback callback;
  GameInterface::VadInterface vad;
  size_t seen = 0;
};

TEST_F(GateEndToEnd, RegisterChangeAndRetrieve) {
  GateSimProcess gate;
  connect(gate);
  auto info = account("hero01");
  ASSERT_TRUE(vad.RegisterAccount(info));
  auto r = next();
  EXPECT_EQ(r.kind, "register");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "注册成功");

  ASSERT_TRUE(vad.RegisterAccount(info));
  r = next();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "这个帐号已被注册");

  auto change = info;
  change.text1 = "wrong-old";
  change.text2 = "newpass99";
  ASSERT_TRUE(vad.ChangePassword(change));
  r = next();
  EXPECT_EQ(r.kind, "change");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "输入的原始密码不正确");

  change.text1 = "pass1234";
  ASSERT_TRUE(vad.ChangePassword(change));
  r = next();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "密码已修改成功");

  // Retrieval: text1 birthday, text2..5 the questions and answers.
  GameInterface::AccountInfo get;
  get.account = "hero01";
  get.text1 = "1990/01/02";
  get.text2 = "q-one";
  get.text3 = "a-one";
  get.text4 = "q-two";
  get.text5 = "a-two";
  ASSERT_TRUE(vad.GetPassword(get));
  r = next();
  EXPECT_EQ(r.kind, "getpass");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "密码已找回成功 已复制到剪切板\r\n\n密码为:     newpass99");

  get.text5 = "wrong";
  ASSERT_TRUE(vad.GetPassword(get));
  r = next();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text2, "问题答案不正确!!!\r\n");

  get.account = "nobody";
  ASSERT_TRUE(vad.GetPassword(get));
  EXPECT_EQ(next().text2, "输入的账号不存在\r\n");
  EXPECT_FALSE(gate.logHas("error"));
}

TEST_F(GateEndToEnd, EnvelopeSwitchedOnMidSession) {
  GateSimProcess gate({"--envelope-after", "1"});
  connect(gate);
  ASSERT_TRUE(vad.RegisterAccount(account("wrapped1")));
  EXPECT_TRUE(next().ok);
  ASSERT_TRUE(kzu::test::waitUntil([&] { return gate.logHas("send ident=10660"); }));
  ASSERT_TRUE(kzu::test::waitUntil([] { return kzu::gate::EnvelopeEnabled(); }));
  auto change = account("wrapped1");
  change.text2 = "another1";
  ASSERT_TRUE(vad.ChangePassword(change));
  auto r = next();
  EXPECT_TRUE(r.ok) << r.text;
  std::string log = gate.log();
  size_t at = log.find("recv ident=3011 ");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.substr(at, log.find('\n', at) - at).find("envelope=yes"), std::string::npos) << log;
  // A registration body (367 characters) still fits the envelope.
  ASSERT_TRUE(vad.RegisterAccount(account("wrapped2")));
  EXPECT_TRUE(next().ok);
  EXPECT_FALSE(gate.logHas("error")) << gate.log();
}

TEST_F(GateEndToEnd, LoginSequenceReachesTheGameGate) {
  GateSimProcess gate({"--play-login"});
  connect(gate);
  ASSERT_TRUE(vad.RegisterAccount(account("roleplay")));
  EXPECT_TRUE(next().ok);
  ASSERT_TRUE(kzu::test::waitUntil([] { return LastGameGate().port == 7200; })) << gate.log();
  EXPECT_EQ(LastGameGate().host, "127.0.0.1");
  EXPECT_EQ(LastGameGate().account, "roleplay");
  EXPECT_TRUE(gate.logHas("answer to 1662 received"));
  EXPECT_TRUE(gate.logHas("role selected by roleplay"));
  EXPECT_FALSE(gate.logHas("error")) << gate.log();  // the server name (3004) arrived in GBK
}

TEST_F(GateEndToEnd, GateThatIsDown) {
  int port;
  {
    GateSimProcess gone;  // a port that was just free and is closed again
    port = gone.port();
  }
  ASSERT_GT(port, 0);
  // The session reports the failure to whoever asked for the connection.
  auto session = std::make_shared<LoginSK>();
  session->Start();
  std::atomic<int> result{-1};
  testing::internal::CaptureStdout();
  session->Content_Login("127.0.0.1", port, [&](bool ok) { result = ok ? 1 : 0; });
  bool answered = kzu::test::waitUntil([&] { return result != -1; });
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answered);
  EXPECT_EQ(result, 0);
  EXPECT_NE(log.find("connect failed eeeee 链接出错了"), std::string::npos) << log;

  // The adapter says yes at once; once the connect has failed, the account
  // page gets a refused request.
  vad.SetCallback(&callback);
  ASSERT_TRUE(vad.Init());
  EXPECT_TRUE(vad.Connect("127.0.0.1", port));
  ASSERT_TRUE(kzu::test::waitUntil([&] { return vad.SessionState() != LoginSK::State::Connecting; }));
  EXPECT_EQ(vad.SessionState(), LoginSK::State::Disconnected);
  EXPECT_FALSE(vad.IsConnected());
  EXPECT_FALSE(vad.RegisterAccount(account("nobody1")));
  EXPECT_FALSE(vad.ChangePassword(account("nobody1")));
  EXPECT_EQ(callback.count(), 0u);
}

// A loopback listener whose accept queue is full: a connect to it stays
// pending (the kernel drops its SYN) until the test takes the queued one.
class StalledListener {
 public:
  StalledListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 0) != 0) return;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&addr), len) != 0) port_ = 0;
  }
  ~StalledListener() {
    for (int fd : {fd_, filler_, accepted_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  int port() const { return port_; }
  // Frees the queue; the pending connect then gets through at its next SYN.
  // Returns the accepted pending connection, or -1 when none came in time.
  int acceptPending() {
    ::close(::accept(fd_, nullptr, nullptr));
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return -1;
    accepted_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return accepted_;
  }

 private:
  int fd_ = -1, filler_ = -1, accepted_ = -1, port_ = 0;
};

// A second login while the first connect is still pending: the session is
// the second gate's; the first connection is closed as soon as it is up and
// nothing of it reaches the session.
TEST(GateSession, SecondLoginClosesThePendingConnect) {
  GateSimProcess gate;
  ASSERT_GT(gate.port(), 0);
  StalledListener stalled;
  ASSERT_GT(stalled.port(), 0);
  RecordingCallback callback;
  auto dm = std::make_shared<DataMessage>();
  dm->SetCallback(&callback);
  auto session = std::make_shared<LoginSK>();
  session->SetDataMessage(dm);
  session->Start();
  std::atomic<int> first{-1}, second{-1};
  session->Content_Login("127.0.0.1", stalled.port(), [&](bool ok) { first = ok; });
  session->Content_Login("127.0.0.1", gate.port(), [&](bool ok) { second = ok; });
  ASSERT_TRUE(kzu::test::waitUntil([&] { return second == 1 && gate.logHas("send ident=5011"); }));

  int old = stalled.acceptPending();
  ASSERT_GE(old, 0) << "the first connect never got through";
  // The old gate speaks first; nothing it says may reach the session.
  std::string registered = "#" + kzu::logintest::gatePacket(1001, 0) + "!";
  ASSERT_EQ(::send(old, registered.data(), registered.size(), MSG_NOSIGNAL), static_cast<ssize_t>(registered.size()));
  ASSERT_TRUE(kzu::test::waitUntil([&] { return first != -1; }));
  EXPECT_EQ(first, 0);
  // The old connection is closed without a byte sent to it (no handshake).
  char buf[256];
  pollfd p{old, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the superseded connection stayed open";
  ssize_t n = ::recv(old, buf, sizeof buf, 0);
  // A close with our packet unread comes as a reset.
  EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n;

  // The session still talks to the second gate.
  EXPECT_EQ(session->GetState(), LoginSK::State::Connected);
  ASSERT_TRUE(dm->RegisterAccount({"second1", "pw1234", "", "", "", "", "", "", "", "", "11111111111"}));
  ASSERT_TRUE(kzu::test::waitUntil([&] { return callback.count() == 1; }));
  EXPECT_EQ(callback.last().kind, "register");
  EXPECT_TRUE(callback.last().ok);
  EXPECT_TRUE(gate.logHas("register second1 -> 1"));
  dm->SetCallback(nullptr);
  session->Stop();
}

// A gate that closes the connection while a request waits for its answer:
// the request fails with a clear text at once instead of never answering.
TEST(GateSession, RequestsWaitingWhenTheConnectionGoesFail) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

  RecordingCallback callback;
  auto dm = std::make_shared<DataMessage>();
  dm->SetCallback(&callback);
  auto session = std::make_shared<LoginSK>();
  session->SetDataMessage(dm);
  session->Start();
  std::atomic<int> connected{-1};
  session->Content_Login("127.0.0.1", ntohs(addr.sin_port), [&](bool ok) { connected = ok; });
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  const int gate = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(gate, 0);
  ASSERT_TRUE(kzu::test::waitUntil([&] { return connected == 1; }));

  // Two requests wait; the gate reads them and hangs up without an answer.
  ASSERT_TRUE(dm->RegisterAccount({"lost01", "pw1234", "", "", "", "", "", "", "", "", "11111111111"}));
  ASSERT_TRUE(dm->ChangePassword("lost01", "pw1234", "pw5678"));
  std::string seen;
  ASSERT_TRUE(kzu::test::waitUntil([&] {
    char buf[4096];
    pollfd q{gate, POLLIN, 0};
    if (::poll(&q, 1, 50) == 1) {
      ssize_t n = ::recv(gate, buf, sizeof buf, 0);
      if (n > 0) seen.append(buf, static_cast<size_t>(n));
    }
    return std::count(seen.begin(), seen.end(), '!') >= 3;  // handshake and both requests
  }));
  ::close(gate);

  ASSERT_TRUE(kzu::test::waitUntil([&] { return callback.count() == 2; }));
  const auto results = callback.results();
  EXPECT_EQ(results[0].kind, "register");
  EXPECT_EQ(results[1].kind, "change");
  for (const auto& r : results) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(kzu::platform::gbkToUtf8(r.text), DataMessage::kConnectionLostText);
  }
  EXPECT_EQ(results[0].code, DataMessage::kOwnText);
  dm->SetCallback(nullptr);
  session->Stop();
  ::close(listener);
}

}  // namespace

namespace {

TEST(KzuGateTool, RegisterTwiceAndChange) {
  GateSimProcess gate;
  ASSERT_GT(gate.port(), 0);
  auto tool = kzu::test::builtBinary("tools/kzu-gate/kzu-gate");
  std::string port = std::to_string(gate.port());
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string text;
  };
  const Case cases[] = {
      {{"register", "127.0.0.1", port, "cliuser", "pw123456"}, 0, "注册成功"},
      {{"register", "127.0.0.1", port, "cliuser", "pw123456"}, 1, "这个帐号已被注册"},
      {{"change", "127.0.0.1", port, "cliuser", "nope", "pw999999"}, 1, "输入的原始密码不正确"},
      {{"change", "127.0.0.1", port, "cliuser", "pw123456", "pw999999"}, 0, "密码已修改成功"},
      {{"getpass", "127.0.0.1", port, "ghost", "", "", "", "", ""}, 1, "输入的账号不存在"},
      // The gate's own words (1286) are printed; a dropped connection has its own code.
      {{"getpass", "127.0.0.1", port, "gatewords", "", "", "", "", ""}, 1, "请到官网联系客服找回密码"},
      {{"getpass", "127.0.0.1", port, "gatehangup", "", "", "", "", ""}, 4, "连接已断开"},
      {{"register", "127.0.0.1", "notaport", "x", "y"}, 2, "usage"},
  };
  for (const auto& c : cases) {
    auto run = kzu::test::runProgram(tool, c.args, {}, std::chrono::seconds(30));
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << "\n" << run.output;
    EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
    // Passwords stay out of the session log.
    EXPECT_EQ(run.output.find("pw123456"), std::string::npos) << run.output;
  }
}

}  // namespace
