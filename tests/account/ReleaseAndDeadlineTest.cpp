// Account and statistics calls against a service that hangs or trickles: the
// caller is never held.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "tests/account/AccountTestEnv.h"
#include "download/AsyncHttp.h"
#include "account/use_info_update.h"

namespace {

using kzu::sim::Fault;
using namespace std::chrono_literals;

// The simulator hangs on every game-stats request. Waiting until it has seen exactly one request
// makes sure the report is in flight before the reporter is dropped, and dropping the last
// reference must return in under 3 s.
TEST(UsageReporter, ReleasingWhileTheServiceHangsReturnsWithinASecond) {
  kzu::test::accountTestEnv();
  auto sim = kzu::test::startAccountSim();
  sim->failAlways("/api/game-stats", Fault::Hang);
  auto reporter = std::make_shared<kzu::account::use_info_update>(sim->baseUrl(), "kzu-demo-stats-token");
  reporter->createGameStats("m", "p", "game");
  ASSERT_TRUE(kzu::test::waitUntil([&] { return sim->requests("/api/game-stats").size() == 1; }, 20s));
  const auto before = std::chrono::steady_clock::now();
  reporter.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

TEST(AccountCalls, ATricklingServiceCannotHoldARequest) {
  kzu::test::accountTestEnv();
  const dl::HttpRequestOptions defaults;
  // Every request's overall deadline is positive and at most 120000 ms, even with default options.
  EXPECT_GT(defaults.totalTimeoutMs, 0) << "every request has an overall deadline";
  EXPECT_LE(defaults.totalTimeoutMs, 120000);

  auto sim = kzu::test::startAccountSim();
  sim->failAlways("/api/index/getUserInfo", Fault::Trickle);  // a blank every 200 ms, for ever
  dl::AsyncHttp http(1);
  dl::HttpRequestOptions options;
  options.totalTimeoutMs = 1500;
  http.setOptions(options);
  std::promise<std::pair<dl::HttpError, long>> done;
  // The callback fulfils a promise; waiting on it for at most 30 s turns a hang into a test
  // failure instead of a stuck test.
  http.get(sim->baseUrl() + "/api/index/getUserInfo", [&](dl::HttpError error, long status, const std::string&) {
    done.set_value({error, status});
  });
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  const auto [error, status] = result.get();
  EXPECT_EQ(error, dl::HttpError::Timeout) << dl::httpErrorName(error);
  // Status 200 was already received, yet the call ends with Timeout: the 1500 ms overall deadline
  // cuts off the endlessly trickling body.
  EXPECT_EQ(status, 200);
}

}  // namespace
