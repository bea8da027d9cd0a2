/*
 * Checks web_ini::parse on setup texts. Everything before the [setup] line becomes head, keys in
 * that section fill the named fields and a set of global setup_* values, and a [blue] section
 * becomes a server list. Other cases show that a failed parse leaves earlier values in place, and
 * how entries of the form text|number|number|text2 are split. The welcome page is built from the
 * head's server lines, and refresh_due and schedule_refresh keep a due time from refresh_list.
 */
#include "platform/Platform.h"
#include "game/catalogue/ServerListParser.h"
#include "game/catalogue/WebIni.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kzu::game {
namespace {

using platform::utf8ToGbk;

// The setup_* getters read values kept outside any web_ini object, so they are reset before and
// after each test to keep one test's values out of the next.
class WebIniTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_setup_values(); }
  void TearDown() override { reset_setup_values(); }
};

// A setup text as a game server sends it: GBK, CR LF line ends.
const std::string kSetupText = utf8ToGbk(
    "70|新区|新区一线|x|10.0.0.1|7000|1\r\n"
    "150|新区|新区二线|x|10.0.0.2|7000|1\r\n"
    "[setup]\r\n"
    "logo=盛世传奇|300|200|http://example.invalid/logo\r\n"
    "客户服务=客服中心|640|480|http://example.invalid/kf\r\n"
    "index=http://example.invalid/a.html\r\n"
    "index1=http://example.invalid/b.html\r\n"
    "刷新列表=60\r\n"
    "box_info=http://example.invalid/info\r\n"
    "实名=  1 \t\r\n"
    "日志=http://127.0.0.1:9/stats\r\n"
    "日志token=tok-123\r\n"
    "box_version=1.7\r\n"
    "box_url=http://127.0.0.1:9/kzu\r\n"
    "[blue]\r\n"
    "70=老区|老区一线|x|10.0.1.1|7100|1\r\n"
    "; retired\r\n"
    "80=老区|老区二线|x|10.0.1.2|7100|0\r\n");

// Text fields come out in UTF-8 although the input is GBK, while head and server_list keep the GBK
// bytes. Values are trimmed, as the identity key's "  1 \t" shows.
TEST_F(WebIniTest, ReadsEveryField) {
  web_ini setup;
  ASSERT_TRUE(setup.parse(kSetupText));
  EXPECT_EQ(setup.head, utf8ToGbk("70|新区|新区一线|x|10.0.0.1|7000|1\r\n150|新区|新区二线|x|10.0.0.2|7000|1\r\n"));
  EXPECT_EQ(setup.logo.text, "盛世传奇");
  EXPECT_EQ(setup.logo.number1, 300);
  EXPECT_EQ(setup.logo.number2, 200);
  EXPECT_EQ(setup.logo.text2, "http://example.invalid/logo");
  EXPECT_EQ(setup.customer_service.text, "客服中心");
  EXPECT_EQ(setup.customer_service.number1, 640);
  EXPECT_EQ(setup.index, "http://example.invalid/a.html");
  EXPECT_EQ(setup.index1, "http://example.invalid/b.html");
  EXPECT_EQ(setup.refresh_list, 60);
  EXPECT_EQ(setup.box_info, "http://example.invalid/info");
  EXPECT_EQ(setup.identity_verification, "1");
  // The [blue] section is put under a [Server] header, with its ';' line dropped.
  EXPECT_EQ(setup.server_list, utf8ToGbk("[Server]\r\n70=老区|老区一线|x|10.0.1.1|7100|1\r\n"
                                         "80=老区|老区二线|x|10.0.1.2|7100|0\r\n"));
  EXPECT_TRUE(setup.warning.empty());

  EXPECT_EQ(setup_log_address(), "http://127.0.0.1:9/stats");
  EXPECT_EQ(setup_log_token(), "tok-123");
  EXPECT_EQ(setup_box_version(), "1.7");
  EXPECT_EQ(setup_box_url(), "http://127.0.0.1:9/kzu");
  EXPECT_EQ(setup_identity_verification(), "1");

  // The [blue] list goes through the server list parser once converted.
  auto groups = ParseServerList(platform::gbkToUtf8(setup.server_list));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].name, "老区");
  EXPECT_EQ(groups[0].servers.size(), 2u);
}

// Without a [setup] line, parse returns false and changes nothing. With one, head is replaced
// before the INI part is read, so a broken INI part still updates head but keeps every other
// field, the global values included.
TEST_F(WebIniTest, FailedParsesKeepWhatWasThere) {
  web_ini setup;
  ASSERT_TRUE(setup.parse(kSetupText));
  const std::string head = setup.head;

  // No [setup]: false, head and fields unchanged.
  EXPECT_FALSE(setup.parse(utf8ToGbk("70|G|S|x|h|1|1\r\n")));
  EXPECT_EQ(setup.head, head);
  EXPECT_EQ(setup.logo.text, "盛世传奇");
  EXPECT_FALSE(setup.parse(""));

  // [setup] present but the INI text is broken: head is taken, the rest kept.
  EXPECT_FALSE(setup.parse("new head\r\n[setup]\r\nline without equals\r\n"));
  EXPECT_EQ(setup.head, "new head\r\n");
  EXPECT_EQ(setup.index, "http://example.invalid/a.html");
  EXPECT_EQ(setup_box_version(), "1.7");
}

TEST_F(WebIniTest, MissingKeysLeaveFieldsAsTheyWere) {
  web_ini setup;
  ASSERT_TRUE(setup.parse(kSetupText));
  // A parse that gives few keys keeps the old values of the keys it lacks, except that
  // refresh_list falls to 0 and server_list to a bare header. head is empty because [setup] is the
  // first line.
  ASSERT_TRUE(setup.parse("[setup]\r\nindex=other\r\n"));
  EXPECT_EQ(setup.head, "");
  EXPECT_EQ(setup.index, "other");
  EXPECT_EQ(setup.index1, "http://example.invalid/b.html");
  EXPECT_EQ(setup.logo.number1, 300);
  EXPECT_EQ(setup.refresh_list, 0);  // counts as 0 when missing
  EXPECT_EQ(setup.server_list, "[Server]\r\n");
  EXPECT_EQ(setup_log_token(), "tok-123");
  EXPECT_EQ(setup_identity_verification(), "1");
}

TEST_F(WebIniTest, SetupEntryShapes) {
  struct Case {
    const char* value;
    const char* text;
    int number1;
    int number2;
    const char* text2;
    bool warns;
  };
  // A value splits at '|' with empty pieces dropped, giving text, two numbers and then text2; any
  // extra pieces are ignored. Numbers are trimmed and read from a leading sign and digits, so
  // "+7x" gives 7. A non-number, or one beyond int, gives 0 and a warning, and the keys after it
  // are still read.
  const Case cases[] = {
      {"T|1|2|U", "T", 1, 2, "U", false},
      {"T||1||2||U|extra", "T", 1, 2, "U", false},  // empty pieces dropped
      {"T", "T", 0, 0, "", false},
      {"T| -5 |+7x|U", "T", -5, 7, "U", false},
      {"T|wide|2|U", "T", 0, 2, "U", true},  // not a number: 0, and the parse goes on
      {"T|1|99999999999|U", "T", 1, 0, "U", true},
      {"|||", "", 0, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    web_ini setup;
    ASSERT_TRUE(setup.parse(std::string("[setup]\r\nlogo=") + c.value + "\r\nindex=after\r\n"));
    EXPECT_EQ(setup.logo.text, c.text);
    EXPECT_EQ(setup.logo.number1, c.number1);
    EXPECT_EQ(setup.logo.number2, c.number2);
    EXPECT_EQ(setup.logo.text2, c.text2);
    EXPECT_EQ(setup.index, "after");
    EXPECT_EQ(!setup.warning.empty(), c.warns) << setup.warning;
  }
}

TEST_F(WebIniTest, WelcomePageFromTheHead) {
  web_ini setup;
  ASSERT_TRUE(setup.parse(kSetupText));
  std::map<std::string, std::string> store;
  // build_welcome_page passes a relative path and the page to the callback. The page lists the
  // head's servers, with group and server indexes in each click handler and no refresh timer.
  ASSERT_TRUE(setup.build_welcome_page([&](std::string path, std::string html) { store[path] = html; }));
  ASSERT_EQ(store.size(), 1u);
  const std::string& html = store.at("html\\server_list\\welcome.html");
  EXPECT_NE(html.find("<div class=\"group-name c070\">新区</div>"), std::string::npos);
  EXPECT_NE(html.find("onclick=\"handleServerClick(0, 1)\">新区二线</div>"), std::string::npos);
  EXPECT_EQ(html.find("setInterval"), std::string::npos);

  // A head line "70|G|S|..." reads as the server line "70=G|S|...".
  web_ini one;
  // In a head line the first '|' stands for '=', so the leading 70 becomes the server's text
  // class.
  ASSERT_TRUE(one.parse("70|G|S|x|h|1|1\r\nno bar here\r\n[setup]\r\n"));
  EXPECT_NE(one.welcome_page_html().find(
                "<div class=\"server-title c070 b000\" tabindex=\"0\" onclick=\"handleServerClick(0, 0)\">S</div>"),
            std::string::npos);

  web_ini empty;
  ASSERT_TRUE(empty.parse("[setup]\r\nindex=x\r\n"));
  // With an empty head there is no page: the result is false and the callback is never called.
  EXPECT_FALSE(empty.build_welcome_page([&](std::string, std::string) { ADD_FAILURE() << "stored"; }));
}

TEST_F(WebIniTest, RefreshBookkeeping) {
  web_ini setup;
  ASSERT_TRUE(setup.parse(utf8ToGbk("[setup]\r\n刷新列表=60\r\n")));
  // A refresh_list of 60 shows up as steps of 60000 in these times. The first check finds nothing
  // scheduled, returns true and sets the next due time to 1000 + 60000 = 61000;
  // schedule_refresh(100000) then moves it to 160000.
  EXPECT_TRUE(setup.refresh_due(1000));  // nothing scheduled yet
  EXPECT_FALSE(setup.refresh_due(60999));
  EXPECT_TRUE(setup.refresh_due(61000));
  setup.schedule_refresh(100000);
  EXPECT_FALSE(setup.refresh_due(159999));
  EXPECT_TRUE(setup.refresh_due(160000));
}

TEST_F(WebIniTest, OddTextsDoNotCrash) {
  const std::string odd[] = {
      "[setup]",
      "[setup]\r\n[blue]\r\n",
      "\xff\xfe[setup]\r\nlogo=\x81|\x80\r\n",
      "[setup]\r\n[setup]\r\n",
      "[setup]\r\nlogo=" + std::string(1 << 20, '|') + "\r\n",
      std::string(100000, '\n') + "[setup]\r\n",
  };
  for (const std::string& text : odd) {
    web_ini setup;
    (void)setup.parse(text);  // whether it loads is not the point here
    // Whatever parse made of the text, building the page must not throw.
    EXPECT_NO_THROW(setup.welcome_page_html());
  }
}

}  // namespace
}  // namespace kzu::game
