// Choosing a game and a zone: server lists over http:// and tcp://, names that
// may not become paths, zone checks against loopback sockets.
#include "res/ResourceContext.h"
#include "tests/mainpage/MainPageTestSupport.h"

#include "ui/pages/BoxMainScripts.h"
#include "tools/kzu-fileserver/FileServer.h"

namespace kzu::ui::mainpage_test {
namespace {

// One server-list line: 70=group|title|acct|host|port followed by three fixed fields.
std::string zoneLine(const std::string& group, const std::string& title, const std::string& host, int port) {
  return "70=" + group + "|" + title + "|acct|" + host + "|" + std::to_string(port) + "|1|extra|3";
}

class GameTest : public MainPageTest {
 protected:
  // Selects a game whose list comes from the web peer and waits for it.
  void selectHttpGame(const std::string& name, const std::vector<std::string>& lines) {
    web.set("/list.txt", {200, serverList(lines)});
    json = gameJson(name, web.url("/list.txt"), "http://127.0.0.1:9/client/game.exe");
    // The JSON stays in json so tests can derive the list page name; waiting for a group shows the
    // list was fetched and parsed.
    engine.query(1, 1, json);
    ASSERT_TRUE(pump([&] { return page->server_group_count() > 0; }));
  }
  std::string hintsFrom(std::size_t from) {
    std::string hints;
    for (const auto& script : scriptsFrom(from)) {
      // Keeps the first quoted argument of each hint script: the prefix is 23 characters, so 24
      // skips the opening quote; a hint of 服务器连接成功 adds "服务器连接成功;".
      if (script.rfind("window.setGameInfoHint(", 0) == 0) hints += script.substr(24, script.find('\'', 24) - 24) + ";";
    }
    return hints;
  }
  std::string json;
};

TEST_F(GameTest, HttpServerListIsShownAndAZoneIsProbed) {
  ASSERT_NE(openWithSetup(), nullptr);
  // One peer accepts connections and the other refuses, so the same probe can succeed and fail.
  ZonePeer open(true), closed(false);
  const std::size_t from = scripts().size();
  selectHttpGame("传奇 世界", {zoneLine("电信区", "电信一区", ZonePeer::kHost, open.port()),
                               zoneLine("电信区", "电信二区", ZonePeer::kHost, closed.port())});
  const std::string pageName = boxmain::gamePageName(json);
  // The first four scripts after choosing: load the list frame, disable buttons, yellow
  // choose-zone hint, game name.
  const std::vector<std::string> expected{
      "window.setServerListContent('server_list/" + pageName + ".html')", "window.setButtonsDisabled(true);",
      boxmain::hintScript(boxmain::kHintChooseZone, boxmain::kYellow), "window.setGameInfoName('传奇 世界');"};
  auto after = scriptsFrom(from);
  ASSERT_GE(after.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 4), expected);
  // Once the list is built the frame is loaded again.
  EXPECT_EQ(after.back(), expected.front());
  EXPECT_NE(generatedPage("html/server_list/" + pageName + ".html").find("电信一区"), std::string::npos);
  const auto& zone = page->zone();
  EXPECT_EQ(zone.flag, 0);
  EXPECT_EQ(zone.downloadUrl, "http://127.0.0.1:9/client/game.exe");
  // The client path is mainFolder/lander/<name>_tmp/<last part of the download address>, the space
  // in the name kept.
  EXPECT_EQ(zone.clientPath, (platform::mainFolder() / "lander" / "传奇 世界_tmp" / "game.exe").string());

  std::size_t mark = scripts().size();
  engine.query(1, 2, "[0,0]");
  EXPECT_EQ(page->zone().server.title, "电信一区");
  // Probe answers are posted, so the test pumps until the buttons are enabled.
  ASSERT_TRUE(pump([&] { return sawScript(boxmain::kButtonsEnabled, mark); }));
  EXPECT_EQ(hintsFrom(mark), "正在连接游戏服务器;服务器连接成功;");

  mark = scripts().size();
  engine.query(1, 2, "[0,1]");
  ASSERT_TRUE(pump([&] { return hintsFrom(mark).find("失败") != std::string::npos; }));
  EXPECT_EQ(hintsFrom(mark), "正在连接游戏服务器;服务器连接失败;");
  // A failed probe leaves the buttons disabled.
  EXPECT_FALSE(sawScript(boxmain::kButtonsEnabled, mark));

  // Indices outside the lists and text that is no pair are ignored.
  mark = scripts().size();
  // Group 1 and zone 2 do not exist, -1 is negative, and the rest are no [group,zone] pair; none
  // adds a script.
  for (const char* request : {"[1,0]", "[0,2]", "[-1,0]", "[0]", "{}", "x"}) engine.query(1, 2, request);
  EXPECT_EQ(scripts().size(), mark);
}

TEST_F(GameTest, OnlyTheNewestZoneClickIsAnswered) {
  ASSERT_NE(openWithSetup(), nullptr);
  ZonePeer open(true), closed(false);
  selectHttpGame(
      "双线", {zoneLine("G", "通", ZonePeer::kHost, open.port()), zoneLine("G", "断", ZonePeer::kHost, closed.port())});
  std::size_t mark = scripts().size();
  // Two clicks before either probe ends: both show the connecting hint, but only the newer one, on
  // the refusing peer, gets its result.
  engine.query(1, 2, "[0,0]");
  engine.query(1, 2, "[0,1]");
  ASSERT_TRUE(kzu::test::waitUntil([] { return BoxMain::running_zone_checks() == 0; }));
  // Waits until no probe runs, then runs the posted answers, so a stale answer would show in the
  // hints.
  engine.drainPosted();
  EXPECT_EQ(hintsFrom(mark), "正在连接游戏服务器;正在连接游戏服务器;服务器连接失败;");

  // Choosing a game again drops the answer still under way.
  mark = scripts().size();
  engine.query(1, 2, "[0,0]");
  // After query 7 the pending answer for zone 0 never shows; only the choose-zone hint follows,
  // and the list comes back, which the final pump waits for.
  engine.query(1, 7, "");
  ASSERT_TRUE(kzu::test::waitUntil([] { return BoxMain::running_zone_checks() == 0; }));
  engine.drainPosted();
  EXPECT_EQ(hintsFrom(mark), "正在连接游戏服务器;请选择分区开始游戏;");
  ASSERT_TRUE(pump([&] { return page->server_group_count() > 0; }));
}

TEST_F(GameTest, ShortEmptyAndLocalHostsAllGetAnAnswer) {
  ASSERT_NE(openWithSetup(), nullptr);
  // Local zones are probed like any other: a dead port on 127.0.0.1 fails.
  ZonePeer localOpen(true, "127.0.0.1"), localClosed(false, "127.0.0.1");
  selectHttpGame("短址",
                 {"70=G|短|a|127.1|7000|1", "70=G|空|a", zoneLine("G", "本机死", "127.0.0.1", localClosed.port()),
                  zoneLine("G", "本机活", "127.0.0.1", localOpen.port())});
  struct Row {
    const char* request;
    const char* hints;
  };
  for (const Row& row :
       {Row{"[0,0]", "正在连接游戏服务器;服务器连接失败;"}, Row{"[0,1]", "正在连接游戏服务器;服务器连接失败;"},
        Row{"[0,2]", "正在连接游戏服务器;服务器连接失败;"}, Row{"[0,3]", "正在连接游戏服务器;服务器连接成功;"}}) {
    SCOPED_TRACE(row.request);
    const std::size_t mark = scripts().size();
    engine.query(1, 2, row.request);
    // Each probe gets up to eight seconds, since even a host that cannot be reached must end in an
    // answer.
    ASSERT_TRUE(pump([&] { return hintsFrom(mark) == row.hints; }, std::chrono::seconds(8))) << hintsFrom(mark);
  }
}

TEST_F(GameTest, ServerListOverTcpAndItsFailuresGoToTheConsole) {
  ASSERT_NE(openWithSetup(), nullptr);
  kzu::test::Sandbox files{"kzu-mainpage-files"};
  kzu::test::writeText(files / "list.txt", serverList({zoneLine("网通", "网通一区", "127.0.0.1", 7000),
                                                       zoneLine("电信", "电信一区", "127.0.0.1", 7001)}));
  fileserver::FileServer::Config config;
  config.root = files.path();
  config.key = Settings().file_request_key;
  // Serves the sandbox folder; the list addresses are built from the port it reports.
  fileserver::FileServer server(config);
  server.start();
  const std::string base = "tcp://127.0.0.1:" + std::to_string(server.port()) + "/";

  engine.query(1, 1, gameJson("网络版", base + "list.txt", "http://127.0.0.1:9/c/g.exe"));
  // Two groups, 网通 and 电信, from the two lines.
  ASSERT_TRUE(pump([&] { return page->server_group_count() == 2; }));

  // A missing file writes a [RESULT] line to the console and leaves no groups.
  engine.query(1, 1, gameJson("缺失", base + "missing.txt", "http://127.0.0.1:9/c/g.exe"));
  ASSERT_TRUE(pump([&] { return sawConsole("[RESULT]"); }));
  EXPECT_EQ(page->server_group_count(), 0u);

  // An address where nothing answers gives a [RESULT] Error: line.
  engine.query(1, 1, gameJson("关闭", "tcp://127.0.0.1:1/list.txt", "http://127.0.0.1:9/c/g.exe"));
  ASSERT_TRUE(pump([&] { return sawConsole("[RESULT] Error: "); }));
  server.stop();
}

TEST_F(GameTest, ABadListAndAListForAGameNoLongerChosenChangeNothing) {
  ASSERT_NE(openWithSetup(), nullptr);
  // Not a list, and a list answered with an error status.
  web.set("/bad.txt", {200, "<html>moved</html>"});
  web.set("/gone.txt", {503, serverList({zoneLine("G", "S", "127.0.0.1", 1)})});
  engine.query(1, 1, gameJson("坏表", web.url("/bad.txt"), "http://127.0.0.1:9/c/g.exe"));
  ASSERT_TRUE(pump([&] { return sawConsole("no [server] section"); }));
  engine.query(1, 1, gameJson("坏状态", web.url("/gone.txt"), "http://127.0.0.1:9/c/g.exe"));
  ASSERT_TRUE(pump([&] { return sawConsole("HTTP status 503"); }));
  EXPECT_EQ(page->server_group_count(), 0u);

  // A slow list arrives after another game was chosen: it is dropped.
  web.set("/slow.txt",
          {200, serverList({zoneLine("A", "a1", "127.0.0.1", 1), zoneLine("B", "b1", "127.0.0.1", 1)}), true});
  engine.query(1, 1, gameJson("慢", web.url("/slow.txt"), "http://127.0.0.1:9/c/g.exe"));
  // Waiting for the hit makes sure the request is in flight before another game is chosen.
  ASSERT_TRUE(kzu::test::waitUntil([&] { return web.hits("/slow.txt") == 1; }));
  // A kind-1 game shows the setup's own list at once, one group here, without a fetch.
  engine.query(1, 1, gameJson("蓝", "", "http://127.0.0.1:9/c/blue.exe", "1"));
  ASSERT_EQ(page->server_group_count(), 1u);
  web.release();
  // The held list arrives for a game no longer chosen: it is logged as dropped and nothing
  // changes.
  ASSERT_TRUE(pump([&] { return sawConsole("dropped"); }));
  EXPECT_EQ(page->server_group_count(), 1u);
  EXPECT_EQ(page->current_game(), "蓝");
}

// A game frame may name game after game: one list request is in flight at a
// time (the newest choice waits, replacing older ones), and only the recent
// list pages stay in the page store.
TEST_F(GameTest, OneListRequestAtATimeAndOnlyRecentListPagesAreKept) {
  ASSERT_NE(openWithSetup(), nullptr);
  const std::string client = "http://127.0.0.1:9/c/g.exe";
  auto listPath = [](const char* kind, int i) { return "/" + std::string(kind) + std::to_string(i) + ".txt"; };
  // All five lists are held, so each request stays open until release.
  for (int i = 0; i < 5; ++i)
    web.set(listPath("held", i), {200, serverList({zoneLine("G", "S" + std::to_string(i), "127.0.0.1", 1)}), true});
  engine.query(1, 1, gameJson("游戏0", web.url(listPath("held", 0)), client));
  ASSERT_TRUE(kzu::test::waitUntil([&] { return web.hits(listPath("held", 0)) == 1; }));
  // Games 1 to 4 are chosen while game 0's request is open; each replaces the choice still
  // waiting.
  for (int i = 1; i < 5; ++i)
    engine.query(1, 1, gameJson("游戏" + std::to_string(i), web.url(listPath("held", i)), client));
  web.release();
  ASSERT_TRUE(pump([&] { return page->server_group_count() > 0 && !page->list_fetch_running(); }));
  EXPECT_EQ(page->current_game(), "游戏4");
  // Only game 4's list was fetched after release; 1 to 3 were never requested.
  EXPECT_EQ(web.hits(listPath("held", 4)), 1);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(web.hits(listPath("held", i)), 0) << i;

  const std::size_t before = res::ResourceContext::instance().generated_page_count();
  // Twenty games, each list loaded before the next, to show the store of generated list pages
  // stops growing.
  for (int i = 0; i < 20; ++i) {
    web.set(listPath("many", i), {200, serverList({zoneLine("G", "M" + std::to_string(i), "127.0.0.1", 1)})});
    engine.query(1, 1, gameJson("多" + std::to_string(i), web.url(listPath("many", i)), client));
    ASSERT_TRUE(pump([&] { return page->server_group_count() > 0 && !page->list_fetch_running(); })) << i;
  }
  EXPECT_EQ(page->kept_list_pages(), BoxMain::kKeptListPages);
  // However many lists were built, the page store grows by at most the kept count.
  EXPECT_LE(res::ResourceContext::instance().generated_page_count(), before + BoxMain::kKeptListPages);
}

TEST_F(GameTest, NamesThatCannotBePathComponentsAreRefused) {
  ASSERT_NE(openWithSetup(), nullptr);
  struct Row {
    std::string name;
    std::string clientUrl;
  };
  // Refused: empty, dot, dot-dot, slash, backslash, control and tab names, and client addresses
  // ending in a folder, in '..' or empty.
  const std::vector<Row> rows{
      {"", "http://h/g.exe"},      {".", "http://h/g.exe"},    {"..", "http://h/g.exe"},
      {"a/b", "http://h/g.exe"},   {"a\\b", "http://h/g.exe"}, {std::string("a\x01z"), "http://h/g.exe"},
      {"好游戏", "http://h/dir/"}, {"好游戏", "http://h/.."},  {"好游戏", ""},
      {"\t", "http://h/g.exe"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " " + row.clientUrl);
    const std::size_t mark = scripts().size();
    engine.query(1, 1, gameJson(row.name, web.url("/list.txt"), row.clientUrl));
    // Each refusal shows the red bad-game hint, loads no list frame, sets the zone flag to -1 and
    // clears the current game.
    EXPECT_TRUE(sawScript(boxmain::hintScript(boxmain::kHintBadGame, boxmain::kRed), mark));
    for (const auto& script : scriptsFrom(mark)) EXPECT_EQ(script.find("setServerListContent"), std::string::npos);
    EXPECT_EQ(page->zone().flag, -1);
    EXPECT_TRUE(page->current_game().empty());
  }
  // The list is never requested for a refused game.
  EXPECT_EQ(web.hits("/list.txt"), 0);
  // The start command has nothing to start.
  engine.alert(1, "start-game");
  // With no game chosen, start opens no download page.
  EXPECT_FALSE(pageAttempted("DownloadGame"));
}

TEST_F(GameTest, AGameOfKindOneShowsTheSetupsOwnListProbesNoZoneAndTakesNoAccountCommand) {
  SetupText setup;
  // Three zone lines in two groups for the setup's own kind-1 list.
  setup.blue = {zoneLine("蓝区", "蓝一", "127.0.0.1", 7100), zoneLine("蓝区", "蓝二", "127.0.0.1", 7101),
                zoneLine("绿区", "绿一", "127.0.0.1", 7102)};
  ASSERT_NE(openWithSetup(setup), nullptr);
  const std::size_t mark = scripts().size();
  engine.query(1, 1, gameJson("蓝色", "", "http://127.0.0.1:9/c/blue.exe", "1"));
  // Kind 1 uses the setup's list: two groups, buttons enabled at once, zone flag 1.
  EXPECT_EQ(page->server_group_count(), 2u);
  EXPECT_EQ(scripts().back(), "window.setButtonsDisabled(false);");
  EXPECT_EQ(page->zone().flag, 1);

  // A zone is taken without a probe (the buttons stay on); the hint names it.
  engine.query(1, 2, "[0,1]");
  // The zone is taken without a probe, and the green hint names it.
  EXPECT_EQ(scripts().back(), boxmain::hintScript("已选择分区：蓝二", boxmain::kGreen));
  EXPECT_EQ(page->zone().server.title, "蓝二");
  const std::size_t after = scripts().size();
  for (const char* command : {"register", "change-pwd", "forgot-pwd"}) engine.alert(1, command);
  // Register, change and forgot-password commands add no script and open no page for kind 1.
  EXPECT_EQ(scripts().size(), after);
  for (const char* name : {"RegisterAccount", "ChagePass", "GetPass"}) EXPECT_FALSE(pageAttempted(name)) << name;
  // Scripts were emitted while choosing, so the unchanged count above is not just a page that
  // never scripts.
  EXPECT_GT(after, mark);
}

}  // namespace
}  // namespace kzu::ui::mainpage_test
