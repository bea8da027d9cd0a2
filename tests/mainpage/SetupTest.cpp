// The main page's document and its web setup: fetched from a loopback server,
// shown once the document is ready, kept when an answer is not a setup.
#include "tests/mainpage/MainPageTestSupport.h"

#include "support/BoxSettings.h"
#include "ui/pages/BoxMainScripts.h"
#include "ui/JsString.h"

namespace kzu::ui::mainpage_test {
namespace {

TEST_F(MainPageTest, DocumentReadyBindsButtonsAndShowsSettingsLoginAndVersion) {
  BoxSettings stored;
  stored.resolutionIndex = 7;
  stored.windowMode = 0;
  stored.token = "t";
  ASSERT_TRUE(stored.write(configIniPath()));
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(engine.views.at(0).width, BoxMain::kWidth);
  EXPECT_EQ(engine.views.at(0).height, BoxMain::kHeight);
  // Logged in without an account id: "00000" is stored; a machine code too.
  BoxSettings after;
  ASSERT_TRUE(after.read(configIniPath()));
  EXPECT_EQ(after.accountId, "00000");
  EXPECT_EQ(after.machineCode.size(), 32u);

  engine.documentReady(1);
  auto all = scripts();
  ASSERT_GE(all.size(), 5u);
  EXPECT_NE(all[0].find("console.warn('11111111')"), std::string::npos);
  EXPECT_TRUE(sawScript("window.setResolutionIndex(7);"));
  EXPECT_TRUE(sawScript("window.setWindowMode_box(0);"));
  EXPECT_TRUE(sawScript("window.setAuthText('已登录/未实名');"));
  EXPECT_TRUE(sawScript("window.setVersionText('版本号:v 1.6')"));
  EXPECT_EQ(page->window_width(), 1280);
  EXPECT_EQ(page->window_height(), 800);
  EXPECT_EQ(page->window_mode(), 0);

  // The login page reports a login: the text follows the record it hands over.
  BoxSettings loggedIn;
  loggedIn.token = "t";
  loggedIn.verifiedName = "张三";
  PageManager::instance().send_to_page("BoxMain", "vx_login_success", 16, &loggedIn);
  EXPECT_EQ(scripts().back(), "window.setAuthText('已登录/已实名');");
}

TEST_F(MainPageTest, SetupArrivingBeforeTheDocumentIsShownOnceItIsReady) {
  SetupText setup;
  web.set("/setup.txt", {200, setup.gbk()});
  ASSERT_NE(open(), nullptr);
  ASSERT_TRUE(pump([&] { return page->setup() != nullptr; }));
  EXPECT_TRUE(scripts().empty());

  engine.documentReady(1);
  const std::vector<std::string> expected{
      " window.changeGameFrameSrc('http://127.0.0.1:9/games.html','http://127.0.0.1:9/news.html') ;",
      "window.setButtonsDisabled(true);",
      "window.setGameInfoHint('请选择分区开始游戏','linear-gradient(180deg,  #fff900, #ff3d00)');",
      "window.setGameInfoName('请选择');", "window.setServerListContent('server_list/welcome.html');"};
  auto all = scripts();
  auto at = std::search(all.begin(), all.end(), expected.begin(), expected.end());
  EXPECT_NE(at, all.end());
  // The welcome list went to the page store as a server list document.
  EXPECT_NE(generatedPage("html/server_list/welcome.html").find("欢迎来到kzu游戏盒子"), std::string::npos);
}

TEST_F(MainPageTest, HostileSetupValuesAreEscapedAndOnlyWebAddressesReachTheFrames) {
  SetupText setup;
  setup.index = "http://127.0.0.1:9/g.html?x=');alert(1);('</script>";
  setup.index1 = "javascript:alert(1)";
  ASSERT_NE(openWithSetup(setup), nullptr);
  EXPECT_TRUE(sawScript(" window.changeGameFrameSrc('" + jsEscape(setup.index) + "','') ;"));
  for (const auto& script : scripts()) EXPECT_EQ(script.find("alert(1);('"), std::string::npos) << script;
  EXPECT_TRUE(sawConsole("not http(s)"));
}

TEST_F(MainPageTest, AnAnswerThatIsNotASetupNeverReplacesWhatIsShown) {
  ASSERT_NE(openWithSetup(), nullptr);
  const std::size_t shown = scripts().size();

  struct Row {
    int status;
    std::string body;
    const char* console;
  };
  SetupText other;
  other.index = "http://127.0.0.1:9/other.html";
  const std::vector<Row> rows{{500, other.gbk(), "HTTP status 500"},
                              {404, other.gbk(), "HTTP status 404"},
                              {200, "<html>not a setup</html>", "no usable [setup]"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.console);
    web.set("/setup.txt", {row.status, row.body});
    const int before = web.hits("/setup.txt");
    engine.query(1, 5, "");
    ASSERT_TRUE(pump([&] { return web.hits("/setup.txt") > before && !page->setup_fetch_running(); }));
    EXPECT_TRUE(sawConsole(row.console));
    EXPECT_EQ(page->setup()->index, "http://127.0.0.1:9/games.html");
    EXPECT_EQ(scripts().size(), shown);
  }
}

TEST_F(MainPageTest, NoSetupYetAndAFailedFetchSaysSoAndALaterSetupReplacesIt) {
  web.set("/setup.txt", {503, "busy"});
  ASSERT_NE(open(), nullptr);
  engine.documentReady(1);
  ASSERT_TRUE(pump([&] { return sawConsole("HTTP status 503"); }));
  ASSERT_TRUE(pump([&] { return sawScript(boxmain::hintScript(boxmain::kHintNoSetup, boxmain::kRed)); }));
  EXPECT_TRUE(sawScript(" window.changeGameFrameSrc('','') ;"));

  // The next fetch brings a setup: it is shown, the hint goes back to the usual one.
  SetupText setup;
  web.set("/setup.txt", {200, setup.gbk()});
  engine.query(1, 5, "");
  ASSERT_TRUE(pump([&] { return page->setup() != nullptr; }));
  ASSERT_TRUE(pump([&] {
    return sawScript(" window.changeGameFrameSrc('http://127.0.0.1:9/games.html','http://127.0.0.1:9/news.html') ;");
  }));
  EXPECT_EQ(scripts().back(), "window.setServerListContent('server_list/welcome.html');");

  // A refresh that fails afterwards leaves the setup on the page.
  const std::size_t shown = scripts().size();
  web.set("/setup.txt", {503, "busy"});
  const int before = web.hits("/setup.txt");
  engine.query(1, 5, "");
  ASSERT_TRUE(pump([&] { return web.hits("/setup.txt") > before && !page->setup_fetch_running(); }));
  EXPECT_EQ(scripts().size(), shown);
}

// A failing setup address is not pulled every second: after a failure the
// ticks wait a pause that grows; a fetch the player asks for still goes out.
TEST_F(MainPageTest, AFailingSetupIsAskedAgainOnlyAfterAGrowingPause) {
  web.set("/setup.txt", {503, "busy"});
  ASSERT_NE(open(), nullptr);
  engine.documentReady(1);
  ASSERT_TRUE(pump([&] { return web.hits("/setup.txt") == 1 && !page->setup_fetch_running(); }));
  EXPECT_EQ(page->setup_retry_pause_ms(), 2000);

  // Ten ticks at once: without the pause each would fetch again.
  for (int i = 0; i < 10; ++i) {
    engine.drainPosted();
    ASSERT_TRUE(pump([&] { return !page->setup_fetch_running(); }));
  }
  EXPECT_LE(web.hits("/setup.txt"), 2);

  const int before = web.hits("/setup.txt");
  engine.query(1, 5, "");
  ASSERT_TRUE(pump([&] { return web.hits("/setup.txt") > before && !page->setup_fetch_running(); }));
  EXPECT_GE(page->setup_retry_pause_ms(), 4000);

  // An answer ends the pause.
  web.set("/setup.txt", {200, SetupText{}.gbk()});
  engine.query(1, 5, "");
  ASSERT_TRUE(pump([&] { return page->setup() != nullptr && !page->setup_fetch_running(); }));
  EXPECT_EQ(page->setup_retry_pause_ms(), 0);
}

TEST_F(MainPageTest, OneRefreshChainEvenWhenTheSetupIsFetchedOnDemand) {
  ASSERT_NE(openWithSetup(), nullptr);
  // Each round runs what is due; one chain posts exactly one next tick per round.
  auto round = [&] {
    const int before = engine.delayedPosts;
    engine.drainPosted();
    return engine.delayedPosts - before;
  };
  EXPECT_EQ(round(), 1);
  for (int i = 0; i < 3; ++i) {
    const int hits = web.hits("/setup.txt");
    engine.query(1, 5, "");
    ASSERT_TRUE(pump([&] { return web.hits("/setup.txt") > hits && !page->setup_fetch_running(); }));
    EXPECT_EQ(round(), 1);
    EXPECT_EQ(round(), 1);
  }
}

TEST_F(MainPageTest, TheSameSetupAgainKeepsTheGameAChangedOneStartsOver) {
  SetupText setup;
  ASSERT_NE(openWithSetup(setup), nullptr);
  engine.query(1, 1, gameJson("蓝色传说", "", "http://127.0.0.1:9/c/blue.exe", "1"));
  ASSERT_EQ(page->current_game(), "蓝色传说");
  const std::size_t before = scripts().size();

  int hits = web.hits("/setup.txt");
  engine.query(1, 5, "");
  ASSERT_TRUE(pump([&] { return web.hits("/setup.txt") > hits && !page->setup_fetch_running(); }));
  EXPECT_EQ(scripts().size(), before);
  // Code 5 forgets the current game key, as the page asks; the selection stays.
  EXPECT_EQ(page->zone().flag, 1);

  setup.index1 = "http://127.0.0.1:9/news2.html";
  web.set("/setup.txt", {200, setup.gbk()});
  hits = web.hits("/setup.txt");
  engine.query(1, 5, "");
  ASSERT_TRUE(pump([&] { return web.hits("/setup.txt") > hits && !page->setup_fetch_running(); }));
  EXPECT_TRUE(sawScript("window.setGameInfoName('请选择');", before));
  EXPECT_EQ(page->zone().flag, -1);
  EXPECT_EQ(page->setup()->index1, "http://127.0.0.1:9/news2.html");
}

TEST_F(MainPageTest, UsageReportsOnlyWithTheSwitchOrAnAccountId) {
  SetupText setup;
  setup.statistics = web.url("");
  ASSERT_NE(openWithSetup(setup), nullptr);
  EXPECT_FALSE(page->usage_reporting());
  PageManager::instance().close_all();
  page = nullptr;

  useSettings([](Settings& s) { s.usage_stats = true; });
  web.set("/setup.txt", {200, setup.gbk()});
  ASSERT_NE(open(), nullptr);
  // The report waits for the statistics address of the setup.
  engine.documentReady(static_cast<int>(engine.views.size()));
  ASSERT_TRUE(pump([&] { return web.posts("/api/game-box").size() == 1; }));
  const std::string body = web.posts("/api/game-box").front();
  EXPECT_NE(body.find("\"personal_id\":\"00000\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"machine_code\":\""), std::string::npos) << body;
  EXPECT_TRUE(page->usage_reporting());
}

}  // namespace
}  // namespace kzu::ui::mainpage_test
