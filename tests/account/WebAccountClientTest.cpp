#include "account/WebAccountClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "tests/account/AccountTestEnv.h"
#include "support/JsonObject.h"
#include "account/ServiceHeaders.h"

namespace {

using kzu::account::WebAccountClient;
using kzu::sim::Fault;
using kzu::sim::SimOptions;
using namespace std::chrono_literals;

constexpr const char* kValidId = "11010519491231002X";

// Collects what a client delivers through its callbacks.
struct Observer {
  std::mutex mutex;
  std::vector<std::string> qrUrls;
  std::vector<std::string> logins;

  void attach(WebAccountClient& client) {
    client.setQrCodeCallback([this](std::string url) {
      std::lock_guard lock(mutex);
      qrUrls.push_back(std::move(url));
    });
    client.setLoginCallback([this](std::string name) {
      std::lock_guard lock(mutex);
      logins.push_back(std::move(name));
    });
  }
  size_t qrCount() {
    std::lock_guard lock(mutex);
    return qrUrls.size();
  }
  size_t loginCount() {
    std::lock_guard lock(mutex);
    return logins.size();
  }
};

struct RealNameResult {
  std::mutex mutex;
  bool done = false;
  int code = 0;
  std::string message;
};

class WebAccountClientTest : public ::testing::Test {
 protected:
  void SetUp() override { kzu::test::accountTestEnv(); }

  std::shared_ptr<WebAccountClient> client(const std::string& baseUrl) {
    auto c = std::make_shared<WebAccountClient>(baseUrl);
    observer.attach(*c);
    return c;
  }

  // Runs a QR login to its end and returns the client's token.
  std::string logIn(WebAccountClient& c) {
    c.start();
    EXPECT_TRUE(kzu::test::waitUntil([&] { return observer.loginCount() > 0; }, 20s));
    return c.token();
  }

  std::pair<int, std::string> realName(WebAccountClient& c, const std::string& name, const std::string& id) {
    auto result = std::make_shared<RealNameResult>();
    c.realName(name, id, [result](int code, std::string message) {
      std::lock_guard lock(result->mutex);
      result->done = true;
      result->code = code;
      result->message = std::move(message);
    });
    EXPECT_TRUE(kzu::test::waitUntil(
        [&] {
          std::lock_guard lock(result->mutex);
          return result->done;
        },
        20s));
    std::lock_guard lock(result->mutex);
    return {result->code, result->message};
  }

  Observer observer;
};

TEST_F(WebAccountClientTest, QrLoginRunsToTheUserNameAndAStoredTokenSkipsTheQrCode) {
  SimOptions options;
  options.confirmAfterPolls = 2;
  options.verifiedName = "张三";
  auto sim = kzu::test::startAccountSim(options);
  auto c = client(sim->baseUrl());
  const std::string token = logIn(*c);

  EXPECT_EQ(observer.logins, std::vector<std::string>{"张三"});
  ASSERT_EQ(observer.qrUrls.size(), 1u);
  EXPECT_EQ(observer.qrUrls[0], "https://acct.test.local/wx/scan?scene_id=1000");
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(c->userIdText(), "10001");
  EXPECT_EQ(c->name(), "张三");
  EXPECT_EQ(c->userInfo().login_num, 7);
  EXPECT_EQ(c->userInfo().money, "12.50");

  const auto code = sim->requests("/api/index/wxLoginCode");
  ASSERT_EQ(code.size(), 1u);
  EXPECT_EQ(code[0].body, R"({"hostname":"acct.test.local"})");
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json;charset=UTF-8"},
                                                        {"Origin", sim->baseUrl()},
                                                        {"Referer", sim->baseUrl()},
                                                        {"Accept", "application/json, text/plain, */*"},
                                                        {"User-Agent", kzu::account::kBrowserUserAgent}}) {
    EXPECT_EQ(code[0].header(name), value) << name;
    EXPECT_EQ(code[0].headerCount(name), 1) << name;
  }

  // Not scanned at the first poll: the second comes about a second later.
  const auto polls = sim->requests("/api/index/wxLoginCheck");
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[0].body, R"({"scene_id":"1000"})");
  EXPECT_GE(polls[1].time - polls[0].time, 1000ms);
  const auto login = sim->requests("/api/index/login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].body, R"({"login_yzm":"1000"})");
  const auto info = sim->requests("/api/index/getUserInfo");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].method, "GET");
  EXPECT_EQ(info[0].header("Token"), token);

  // A second client that starts with the token goes straight to the user.
  auto again = client(sim->baseUrl());
  again->setToken(token);
  again->start();
  ASSERT_TRUE(kzu::test::waitUntil([&] { return observer.loginCount() == 2; }, 20s));
  EXPECT_EQ(sim->requests("/api/index/wxLoginCode").size(), 1u);
}

TEST_F(WebAccountClientTest, FailedRepliesAreRetriedAndAFailedLoginAsksForANewQrCode) {
  SimOptions options;
  options.confirmAfterPolls = 1;
  auto sim = kzu::test::startAccountSim(options);
  sim->failNext("/api/index/wxLoginCode", 1, Fault::ErrorMember);
  sim->failNext("/api/index/wxLoginCode", 1, Fault::Garbage);
  sim->failNext("/api/index/wxLoginCheck", 1, Fault::ServerError);
  sim->failNext("/api/index/login", 1, Fault::ErrorCode);

  ::testing::internal::CaptureStdout();
  auto c = client("  " + sim->baseUrl() + "\r\n");  // the setup value may carry blanks
  c->start();
  const bool loggedIn = kzu::test::waitUntil([&] { return observer.loginCount() > 0; }, 20s);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loggedIn);

  EXPECT_EQ(observer.logins, std::vector<std::string>{""}) << "the user has no verified name yet";
  // Two failed codes, one that led to the failed login, one after it.
  EXPECT_EQ(sim->requests("/api/index/wxLoginCode").size(), 4u);
  EXPECT_EQ(observer.qrCount(), 2u);
  EXPECT_EQ(sim->requests("/api/index/login").size(), 2u);
  size_t retries = 0;
  for (size_t at = out.find("重新请求二维码"); at != std::string::npos; at = out.find("重新请求二维码", at + 1))
    ++retries;
  EXPECT_EQ(retries, 1u) << "told once per failing stretch, not per retry\n" << out;
  EXPECT_NE(out.find("Login result: FAILED\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Login result: SUCCESS\n"), std::string::npos) << out;
  EXPECT_NE(out.find("UserInfo result: SUCCESS\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(c->token()), std::string::npos) << "the token stays out of the output";
}

TEST_F(WebAccountClientTest, ARejectedTokenLeadsToANewQrCode) {
  SimOptions options;
  options.confirmAfterPolls = 0;  // nobody scans
  auto sim = kzu::test::startAccountSim(options);
  auto c = client(sim->baseUrl());
  c->setToken("expired-token");
  c->start();
  ASSERT_TRUE(kzu::test::waitUntil([&] { return observer.qrCount() == 1; }, 20s));
  const auto info = sim->requests("/api/index/getUserInfo");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].header("Token"), "expired-token");
  EXPECT_EQ(observer.loginCount(), 0u);
}

TEST_F(WebAccountClientTest, RealNameReportsSuccessRefusalAndFailure) {
  SimOptions options;
  options.confirmAfterPolls = 1;
  auto sim = kzu::test::startAccountSim(options);
  auto c = client(sim->baseUrl());
  const std::string token = logIn(*c);

  EXPECT_EQ(realName(*c, "李四", "123"), (std::pair<int, std::string>{1, "身份证号码格式错误"}));

  // The quote stays inside the name: the service sees exactly two members.
  EXPECT_EQ(realName(*c, "张\"三", kValidId), (std::pair<int, std::string>{0, "认证成功"}));
  const auto sent = sim->requests("/api/index/userRealName");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].body, R"({"name":"张\"三","idCardNo":"11010519491231002X"})");
  EXPECT_EQ(sent[1].header("Token"), token);
  c->getUserInfo(token, false);
  ASSERT_TRUE(kzu::test::waitUntil([&] { return c->name() == "张\"三"; }, 20s));

  // Failures are not successes.
  sim->failNext("/api/index/userRealName", 1, Fault::Garbage);
  EXPECT_EQ(realName(*c, "王五", kValidId).first, -1);
  sim->failNext("/api/index/userRealName", 1, Fault::ErrorMember);
  EXPECT_EQ(realName(*c, "王五", kValidId), (std::pair<int, std::string>{-1, "service busy"}));
  sim->rejectAllTokens();
  EXPECT_EQ(realName(*c, "王五", kValidId).first, 401);

  auto unreachable = client("https://127.0.0.1:1");
  const auto [code, message] = realName(*unreachable, "王五", kValidId);
  EXPECT_EQ(code, -1);
  EXPECT_FALSE(message.empty());
}

TEST_F(WebAccountClientTest, AClientThatIsGoneIsNotPolledAnyMore) {
  SimOptions options;
  options.confirmAfterPolls = 0;
  auto sim = kzu::test::startAccountSim(options);
  auto c = client(sim->baseUrl());
  c->start();
  ASSERT_TRUE(kzu::test::waitUntil([&] { return sim->requests("/api/index/wxLoginCheck").size() >= 1; }, 20s));
  c.reset();
  const size_t polls = sim->requests("/api/index/wxLoginCheck").size();
  // A live client would poll again within about a second.
  EXPECT_FALSE(kzu::test::waitUntil([&] { return sim->requests("/api/index/wxLoginCheck").size() > polls; }, 2500ms));
  EXPECT_EQ(observer.loginCount(), 0u);
}

TEST_F(WebAccountClientTest, ReleasingDuringARequestThatHangsReturnsAtOnceAndNothingArrivesLater) {
  auto sim = kzu::test::startAccountSim();
  sim->failAlways("/api/index/wxLoginCode", Fault::Hang);  // holds the request for a minute
  auto c = client(sim->baseUrl());
  c->start();
  ASSERT_TRUE(kzu::test::waitUntil([&] { return sim->requests("/api/index/wxLoginCode").size() == 1; }, 20s));
  const auto before = std::chrono::steady_clock::now();
  c.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  sim->heal("/api/index/wxLoginCode");
  EXPECT_FALSE(kzu::test::waitUntil([&] { return sim->requests("/api/index/wxLoginCode").size() > 1; }, 1500ms))
      << "no retry from a client that is gone";
  EXPECT_EQ(observer.qrCount(), 0u);
}

TEST_F(WebAccountClientTest, AFailingServiceIsAskedAtMostOnceASecondAndTheNormalPaceComesBack) {
  SimOptions options;
  options.confirmAfterPolls = 0;
  auto sim = kzu::test::startAccountSim(options);
  sim->failAlways("/api/index/wxLoginCode", Fault::ErrorCode);
  ::testing::internal::CaptureStdout();
  auto c = client(sim->baseUrl());
  c->start();
  const bool retried = kzu::test::waitUntil([&] { return sim->requests("/api/index/wxLoginCode").size() >= 4; }, 20s);
  sim->heal("/api/index/wxLoginCode");
  const bool shown = kzu::test::waitUntil([&] { return observer.qrCount() == 1; }, 20s);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(retried && shown);

  const auto asked = sim->requests("/api/index/wxLoginCode");
  for (size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    // A lower bound only: a loaded machine makes the gaps longer, never shorter.
    EXPECT_GE(asked[i].time - asked[i - 1].time, 900ms);
  }
  size_t told = 0;
  for (size_t at = out.find("重新请求二维码"); at != std::string::npos; at = out.find("重新请求二维码", at + 1)) ++told;
  EXPECT_EQ(told, 1u) << out;
  // Answered: the scan is polled at its own pace again.
  ASSERT_TRUE(kzu::test::waitUntil([&] { return sim->requests("/api/index/wxLoginCheck").size() >= 1; }, 20s));
}

}  // namespace
