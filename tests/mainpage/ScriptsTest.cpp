// The main page's script texts and small tables.
#include <gtest/gtest.h>

#include <array>

#include "ui/pages/BoxMainScripts.h"
#include "ui/pages/Notice.h"

namespace kzu::ui::boxmain {
namespace {

TEST(MainPageScripts, ExactTextsOfTheHintsAndCalls) {
  struct Row {
    std::string script;
    const char* expected;
  };
  // Each row pairs a generated script with the exact text the page expects, byte for byte; the two
  // spaces after "180deg," in the yellow and red gradients belong to that text.
  const std::array<Row, 9> rows{{
      {hintScript(kHintChooseZone, kYellow),
       "window.setGameInfoHint('请选择分区开始游戏','linear-gradient(180deg,  #fff900, #ff3d00)');"},
      {hintScript(kHintConnecting, kBlue),
       "window.setGameInfoHint('正在连接游戏服务器','linear-gradient(180deg, #fff, #2196F3)');"},
      {hintScript(kHintConnected, kGreen),
       "window.setGameInfoHint('服务器连接成功','linear-gradient(180deg, #0099ff, #00f10d, #fff)');"},
      {hintScript(kHintFailed, kRed),
       "window.setGameInfoHint('服务器连接失败','linear-gradient(180deg,  #ff0000, #f1a790)');"},
      {gameFramesScript("http://a/1", "http://a/2"), " window.changeGameFrameSrc('http://a/1','http://a/2') ;"},
      {serverListScript("abc"), "window.setServerListContent('server_list/abc.html')"},
      {versionScript("1.6"), "window.setVersionText('版本号:v 1.6')"},
      {resolutionScript(5), "window.setResolutionIndex(5);"},
      {windowModeScript(1), "window.setWindowMode_box(1);"},
  }};
  for (const Row& row : rows) EXPECT_EQ(row.script, row.expected);
  // loginText picks one of four texts from the logged-in and verified flags, and authScript wraps
  // the text in a setAuthText call.
  EXPECT_EQ(authScript(loginText(false, false)), "window.setAuthText('未登录/未实名');");
  EXPECT_EQ(loginText(true, true), "已登录/已实名");
  EXPECT_EQ(loginText(true, false), "已登录/未实名");
  EXPECT_EQ(loginText(false, true), "未登录/已实名");
}

TEST(MainPageScripts, HostileValuesStayInsideTheirStringLiteral) {
  // A quote, a backslash, a line break, U+2028 and a script end tag.
  const std::string hostile = "a'b\\c\nd\xE2\x80\xA8</script>";
  const std::string escaped = "a\\'b\\\\c\\nd\\u2028\\x3c/script\\x3e";
  EXPECT_EQ(gameNameScript(hostile), "window.setGameInfoName('" + escaped + "');");
  EXPECT_EQ(gameFramesScript(hostile, hostile), " window.changeGameFrameSrc('" + escaped + "','" + escaped + "') ;");
  EXPECT_EQ(hintScript(hostile, kRed), "window.setGameInfoHint('" + escaped + "','" + std::string(kRed) + "');");
  EXPECT_EQ(authScript(hostile), "window.setAuthText('" + escaped + "');");
  // Notice::frame_script applies the same escaping to both its address and its title.
  const std::string notice = Notice::frame_script(hostile, hostile);
  EXPECT_NE(notice.find("iframe.src='" + escaped + "';"), std::string::npos) << notice;
  EXPECT_NE(notice.find("setWindowTitle('" + escaped + "');"), std::string::npos) << notice;
}

TEST(MainPageScripts, NoticeScriptIsTheFrameTemplateWithSingleBraces) {
  // The template is compared whole, tabs and trailing blanks included, so any change to its layout
  // fails here.
  EXPECT_EQ(Notice::frame_script("http://h/p", "标题"),
            "\n\t\tconst iframe = document.getElementById('dynamic-iframe');\n\t\tif (iframe){\n\t\t\t"
            "iframe.src='http://h/p';\n\t\t\tloadTitleBar(); \n\t\t\tsetWindowTitle('标题');\n\t\t}  \n\t \n\n");
}

TEST(MainPageScripts, ButtonScriptBindsEverySelectorToItsCommand) {
  const std::string script = buttonScript();
  // Every pair in kButtonCommands has to appear in the script as a ['selector', 'command'] array
  // literal.
  for (const auto& [selector, command] : kButtonCommands) {
    EXPECT_NE(script.find(std::string("['") + selector + "', '" + command + "']"), std::string::npos) << selector;
  }
  EXPECT_NE(script.find("console.warn('11111111');"), std::string::npos);
  EXPECT_NE(script.find("console.warn('22222222222');"), std::string::npos);
  EXPECT_NE(script.find("'not found:'"), std::string::npos);
}

TEST(MainPageTables, ResolutionsDecimalsNamesAndAddresses) {
  // Indexes 0 through 15 are valid; -1 and 16 give an empty result.
  EXPECT_FALSE(resolutionAt(-1));
  EXPECT_FALSE(resolutionAt(16));
  EXPECT_EQ(resolutionAt(0)->width, 800);
  EXPECT_EQ(resolutionAt(15)->height, 1080);
  EXPECT_EQ(resolutionAt(5)->width, 1280);

  struct Decimal {
    const char* text;
    std::optional<long> value;
  };
  // Only an optional sign followed by digits is accepted. Empty text, a trailing letter, a leading
  // blank and a value beyond the range of long give no value.
  const std::array<Decimal, 7> decimals{{{"5", 5},
                                         {"-3", -3},
                                         {"+7", 7},
                                         {"", std::nullopt},
                                         {"5x", std::nullopt},
                                         {" 5", std::nullopt},
                                         {"99999999999999999999", std::nullopt}}};
  for (const Decimal& row : decimals) EXPECT_EQ(parseDecimal(row.text), row.value) << row.text;

  // Both expected values are the standard lowercase hex MD5 digests of "" and "abc", 32 characters
  // each.
  EXPECT_EQ(gamePageName(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(gamePageName("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(lastComponent("http://h/dir/game.exe"), "game.exe");
  EXPECT_EQ(lastComponent("C:\\games\\x.exe"), "x.exe");
  EXPECT_EQ(lastComponent("plain"), "plain");
  EXPECT_EQ(lastComponent("http://h/dir/"), "");

  struct Address {
    const char* text;
    bool web;
  };
  // Only http and https count, in either case, and only with something after "//". Other schemes
  // and empty text are rejected.
  const std::array<Address, 7> addresses{{{"http://h/x", true},
                                          {"HTTPS://h", true},
                                          {"http://", false},
                                          {"javascript:alert(1)", false},
                                          {"file:///etc/passwd", false},
                                          {"data:text/html,x", false},
                                          {"", false}}};
  for (const Address& row : addresses) EXPECT_EQ(isWebAddress(row.text), row.web) << row.text;
}

}  // namespace
}  // namespace kzu::ui::boxmain
