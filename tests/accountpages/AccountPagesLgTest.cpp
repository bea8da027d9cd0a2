// The account pages with the real LG adapter: the game client is started
// with the page's request and reports back through the copy-data channel.
#include <sys/stat.h>

#include "tests/accountpages/AccountPageFixture.h"
#include "game/adapters/ClientWatch.h"
#include "game/adapters/CopyDataChannel.h"
#include "platform/Platform.h"

namespace kzu::ui::test {
namespace {

namespace fs = std::filesystem;

class AccountPagesWithTheLgClient : public AccountPageTest {
 protected:
  void SetUp() override {
    AccountPageTest::SetUp();
    // A client that writes down its arguments and where it reports to.
    fs::create_directories(client.parent_path());
    kzu::test::writeText(client,
                         "#!/bin/sh\nout=\"$(dirname \"$0\")/started\"\n"
                         "printf '%s\\n' \"$@\" \"$KZU_COPYDATA_DIR\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n");
    ::chmod(client.c_str(), 0755);
  }
  // The client's arguments, then its report folder.
  std::vector<std::string> started() {
    const fs::path out = client.parent_path() / "started";
    kzu::test::waitUntil([&] { return fs::exists(out); }, std::chrono::seconds(30));
    std::vector<std::string> lines;
    std::string text = fs::exists(out) ? kzu::test::readText(out) : std::string();
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    fs::remove(out);
    return lines;
  }
  static std::string report(uint32_t operation, uint32_t result, const std::string& text) {
    std::string record;
    for (uint32_t v : {operation, result}) {
      for (int i = 0; i < 4; ++i) record += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return record + text + std::string(1, '\0');
  }

  kzu::test::Sandbox games{"kzu-lg"};
  fs::path client = games.path() / "游戏 客户端" / "client.sh";
};

TEST_F(AccountPagesWithTheLgClient, RegistrationGoesToTheClientAndItsReportIsShown) {
  ZoneRecord zone = zoneAt(9, "127.0.0.1", 7000);
  zone.clientPath = client.string();
  AccountPage* page = open("RegisterAccount", &zone);
  ASSERT_NE(page, nullptr);
  documentReady(page);
  const std::string window = std::to_string(page->window_id());

  query(page, 1,
        R"({"regNumber":"hero01","accountPassword":"pass1234","name":"张三","birthday":"1990/01/02",)"
        R"("question1":"q1","answer1":"a1","question2":"q2","answer2":"a2","email":"e@x.cn"})");
  auto lines = started();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2|127.0.0.1|7000|" + window + "|hero01|pass1234|" + platform::utf8ToGbk("张三") +
                          "|1990/01/02|q1|a1|q2|a2|e@x.cn|");
  const fs::path folder = lines[1];

  ASSERT_TRUE(GameInterface::CopyDataChannel::Send(folder, page->window_id(), 0x2001, report(2, 1, "")));
  EXPECT_EQ(waitShown(page->webview, 1).back(), "注册成功");
  // The client's own failure text, in its code page.
  ASSERT_TRUE(GameInterface::CopyDataChannel::Send(folder, page->window_id(), 0x2001,
                                                   report(2, 0, platform::utf8ToGbk("账号'hero01'已存在"))));
  EXPECT_EQ(waitShown(page->webview, 2).back(), "账号'hero01'已存在");
}

TEST_F(AccountPagesWithTheLgClient, AMissingClientShowsError) {
  ZoneRecord zone = zoneAt(9, "127.0.0.1", 7000);
  zone.clientPath = (games.path() / "missing.sh").string();
  AccountPage* page = open("ChagePass", &zone);
  ASSERT_NE(page, nullptr);
  documentReady(page);
  query(page, 1, R"({"gameAccount":"hero01","oldPassword":"a","newPassword":"b"})");
  EXPECT_EQ(lastShown(page->webview), "error");
}

TEST_F(AccountPagesWithTheLgClient, TheWaitEndsWithTheClientAndNoSecondClientStartsBesideIt) {
  // A client that notes each start, stays until released and leaves without a report.
  const fs::path holder = client.parent_path() / "holder.sh";
  const fs::path starts = client.parent_path() / "starts";
  const fs::path release = client.parent_path() / "release";
  kzu::test::writeText(holder,
                       "#!/bin/sh\nd=\"$(dirname \"$0\")\"\necho started >> \"$d/starts\"\n"
                       "i=0; while [ ! -e \"$d/release\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n");
  ::chmod(holder.c_str(), 0755);
  const auto startCount = [&] {
    const std::string text = fs::exists(starts) ? kzu::test::readText(starts) : std::string();
    return std::count(text.begin(), text.end(), '\n');
  };
  const auto saved = AccountPage::gate_deadline();
  AccountPage::gate_deadline() = std::chrono::milliseconds(1500);
  ZoneRecord zone = zoneAt(9, "127.0.0.1", 7000);
  zone.clientPath = holder.string();
  AccountPage* page = open("ChagePass", &zone);
  ASSERT_NE(page, nullptr);
  documentReady(page);
  const std::string form = R"({"gameAccount":"hero01","oldPassword":"a","newPassword":"b"})";

  query(page, 1, form);
  query(page, 1, form);  // the impatient second click
  EXPECT_TRUE(kzu::test::waitUntil([&] { return startCount() == 1; }));
  // The client neither answers nor leaves: the deadline ends the wait, and
  // while it runs another click starts nothing.
  EXPECT_EQ(waitShown(page->webview, 1).back(), AccountPage::kClientSilentText);
  query(page, 1, form);
  EXPECT_EQ(lastShown(page->webview), AccountPage::kClientBusyText);
  EXPECT_FALSE(page->busy());

  AccountPage::gate_deadline() = saved;
  kzu::test::writeText(release, "");
  EXPECT_TRUE(kzu::test::waitUntil([] { return GameInterface::WatchedClients() == 0; }));
  // Once it is gone the form goes out again; this client leaves at once
  // without a word, and the page says so long before the deadline.
  const auto sent = std::chrono::steady_clock::now();
  query(page, 1, form);
  EXPECT_TRUE(page->busy());
  auto shown = waitShown(page->webview, 3);
  EXPECT_EQ(shown.back(), AccountPage::kClientEndedText);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, AccountPage::gate_deadline());
  EXPECT_FALSE(page->busy());
  EXPECT_TRUE(kzu::test::waitUntil([] { return GameInterface::WatchedClients() == 0; }));
  EXPECT_EQ(startCount(), 2);
}

}  // namespace
}  // namespace kzu::ui::test
