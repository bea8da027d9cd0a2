// The notice page's plain-text mode in the real engine: the word the box
// gives a player whose game client could not start (several lines, a path
// with blanks, text that looks like markup) shows as text, not as a frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"
#include "tests/ui/EngineHarness.h"
#include "ui/PageManager.h"
#include "ui/pages/Notice.h"

namespace kzu::ui {
namespace {

namespace fs = std::filesystem;
using test::evaluate;
using test::runUntil;

// Registers test::StandInMainPage under the name "NoticeMain"; the test opens that page first and
// waits for its document before opening the notice.
PageRegistration<test::StandInMainPage> mainRegistration("NoticeMain");

auto* const environment = test::addEngineEnvironment({
    .sandboxTag = "kzu-notice-ui",
    .home = "kzu 游戏盒子",
    .pages = {{test::kStandInMainPath, test::kStandInMainHtml}},
    .prepare = {},
});

TEST(NoticeText, TheClientFailureShowsAsText) {
  UIStudioExpand* main = PageManager::instance().open_page("NoticeMain");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(runUntil([&] { return main->document_ready(); }));
  const std::string text =
      "游戏客户端 client.exe 启动后 0 秒退出，退出码 53。\n\nWine 日志的最后几行：\n"
      "0024:err:module:import_dll Library kzu_missing.dll (which is needed by L\"Z:\\\\游戏 目录\\\\client.exe\") not "
      "found\n<b>not markup</b> ' \"\n\n完整日志：/home/玩家/kzu 游戏盒子/logs/测试 游戏.wine.log";
  // A link with a title, a 620 by 380 size, an empty address and a text; for this case the test
  // expects the text block shown and the frame hidden.
  NoticeLink link{"kzu游戏盒子", 620, 380, "", text};
  UIStudioExpand* notice = PageManager::instance().open_page("Notice", "", nullptr, &link);
  ASSERT_NE(notice, nullptr);
  const int view = notice->webview;
  // The notice fills its text in after loading, so the test waits for the text block to become
  // visible before reading it.
  ASSERT_TRUE(
      runUntil([&] { return evaluate(view, "document.getElementById('notice-text').style.display") == "\"block\""; }));
  // Builds the JSON string that evaluate returns for the text: a quote becomes \" and a backslash
  // \\, a line break becomes \n, and CJK characters stay as they are.
  std::string expected = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') expected += '\\';
    if (c == '\n') {
      expected += "\\n";
      continue;
    }
    expected += c;
  }
  expected += "\"";
  EXPECT_EQ(evaluate(view, "document.getElementById('notice-text').textContent"), expected);
  EXPECT_EQ(evaluate(view, "document.getElementById('dynamic-iframe').style.display"), "\"none\"");
  EXPECT_EQ(evaluate(view, "document.getElementById('window-title').textContent"), "\"kzu游戏盒子\"");
  // No <b> element in the document shows that the markup-like part was set as text, not parsed.
  EXPECT_EQ(evaluate(view, "document.querySelectorAll('b').length"), "0");
  const fs::path png = test::snapshot(view, "notice-client-failure.png", fs::temp_directory_path());
  ASSERT_FALSE(png.empty());
  // Closes every page so that no page stays open after this test.
  PageManager::instance().close_all();
}

}  // namespace
}  // namespace kzu::ui
