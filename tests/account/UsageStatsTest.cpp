#include <gtest/gtest.h>

#include "tests/account/AccountTestEnv.h"
#include "account/ServiceHeaders.h"
#include "account/use_info_update.h"

namespace {

using kzu::account::use_info_update;
using namespace std::chrono_literals;

class UsageStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kzu::test::accountTestEnv();
    sim = kzu::test::startAccountSim();
  }

  size_t posts() { return sim->requests("/api/game-box").size() + sim->requests("/api/game-stats").size(); }

  std::unique_ptr<kzu::sim::AccountSim> sim;
};

void expectHeaders(const kzu::sim::RecordedRequest& r, const std::string& base) {
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.header("Authorization"), "Bearer kzu-demo-stats-token");
  EXPECT_EQ(r.header("Content-Type"), "application/json;charset=UTF-8");
  EXPECT_EQ(r.headerCount("Content-Type"), 1);
  EXPECT_EQ(r.header("Origin"), base);
  EXPECT_EQ(r.header("Referer"), base);
  EXPECT_EQ(r.header("Accept"), "application/json, text/plain, */*");
  EXPECT_EQ(r.header("User-Agent"), kzu::account::kBrowserUserAgent);
}

// The box-start report is once per process, so this one test walks the whole
// sequence in order.
TEST_F(UsageStatsTest, BoxStartGoesOutOncePerProcessAndGameReportsUseTheLatestValues) {
  const std::string base = sim->baseUrl();
  {
    // No statistics address in the setup text: nothing is sent, and the one
    // box-start report is still to come.
    use_info_update silent("", "kzu-demo-stats-token");
    silent.reportBoxStart("00000", "SILENT");
    silent.reportGameStats("none");
    silent.createGameStats("SILENT", "00000", "none");
  }
  {
    // Destroyed at once: what it queued still goes out.
    use_info_update first(base, "kzu-demo-stats-token");
    first.reportBoxStart("10001", "MC1");
  }
  ASSERT_TRUE(kzu::test::waitUntil([&] { return posts() == 1; }, 20s));
  const auto box = sim->requests("/api/game-box");
  ASSERT_EQ(box.size(), 1u);
  EXPECT_EQ(box[0].body, R"({"machine_code":"MC1","personal_id":"10001","phone_number":""})");
  expectHeaders(box[0], base);

  auto second = std::make_shared<use_info_update>(base, "kzu-demo-stats-token");
  second->reportBoxStart("10002", "MC2");  // only refreshes the values
  second->reportGameStats(std::string("传奇\"\t\x01", 9));
  ASSERT_TRUE(kzu::test::waitUntil([&] { return posts() == 2; }, 20s));
  const auto stats = sim->requests("/api/game-stats");
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].body, R"({"machine_code":"MC2","personal_id":"10002","name":"传奇\"\t\u0001"})");
  expectHeaders(stats[0], base);
  EXPECT_EQ(sim->requests("/api/game-box").size(), 1u);
}

}  // namespace
