// The player's own lists: the kept-games file (bounds, one entry per key, a
// damaged file set aside), and 我的收藏 / 最近玩过 in the main page: a star
// kept in the main folder, one click back to game and zone, play time from
// the client runs.
#include "tests/mainpage/MainPageTestSupport.h"

#include <sys/stat.h>

#include "game/adapters/ClientRuns.h"
#include "ui/pages/BoxMainScripts.h"
#include "ui/pages/BoxSettingsPage.h"
#include "ui/pages/KeptGames.h"

namespace kzu::ui::mainpage_test {
namespace {
namespace fs = std::filesystem;

// Builds an entry whose JSON carries only the game name, with a fixed host and port. `when` fills
// the last field.
KeptGame entry(const std::string& game, const std::string& zone, std::int64_t when) {
  return KeptGame{game, "{\"gameName\":\"" + game + "\"}", zone, "127.0.0.1", 7000, when};
}

// Bound 3, five puts. Favourites are keyed by game, so 甲/二区 replaces 甲/一区 and the list becomes 丁,
// 丙, 甲/二区, 乙; the bound then drops 乙. Recent is keyed by game and zone, giving 丁, 丙, 甲/二区, 乙,
// 甲/一区, and the bound drops the last two.
TEST(KeptGames, OneEntryPerKeyNewestFirstBoundedAndReadBack) {
  kzu::test::Sandbox dir{"kzu-kept"};
  {
    KeptGames favourites(dir / "f.txt", KeptGames::Key::Game, 3);
    KeptGames recent(dir / "r.txt", KeptGames::Key::GameAndZone, 3);
    // The fourth name holds a tab, a newline and a backslash, so the written file must escape the
    // characters it uses as separators.
    for (const auto& e : {entry("甲", "一区", 1), entry("乙", "一区", 2), entry("甲", "二区", 3),
                          entry("丙\t\n\\", "一区", 4), entry("丁", "一区", 5)}) {
      ASSERT_TRUE(favourites.put(e));
      ASSERT_TRUE(recent.put(e));
    }
  }
  // Fresh objects on the same files, so what follows checks the text on disk, not memory.
  KeptGames favourites(dir / "f.txt", KeptGames::Key::Game, 3);
  KeptGames recent(dir / "r.txt", KeptGames::Key::GameAndZone, 3);
  std::vector<std::string> kept, played;
  for (const auto& e : favourites.entries()) kept.push_back(e.game + "/" + e.zone);
  for (const auto& e : recent.entries()) played.push_back(e.game + "/" + e.zone);
  // A game is kept once, with its last zone; the recent list keeps each zone.
  EXPECT_EQ(kept, (std::vector<std::string>{"丁/一区", "丙\t\n\\/一区", "甲/二区"}));
  EXPECT_EQ(played, (std::vector<std::string>{"丁/一区", "丙\t\n\\/一区", "甲/二区"}));
  EXPECT_TRUE(favourites.remove("甲"));
  // The removal must already be written to the file when remove returns.
  EXPECT_FALSE(KeptGames(dir / "f.txt", KeptGames::Key::Game, 3).has("甲"));
}

// Covers three cases: no header line, an entry with too few fields, and an entry whose fifth
// field, the port position in entry(), is 99999.
TEST(KeptGames, ADamagedFileIsSetAsideAndTheListStartsEmpty) {
  kzu::test::Sandbox dir{"kzu-kept"};
  for (const char* text :
       {"not a list\n", "kzu kept games 1\n甲\tbroken\n", "kzu kept games 1\na\tb\tc\td\t99999\t1\n"}) {
    SCOPED_TRACE(text);
    kzu::test::writeText(dir / "f.txt", text);
    // Clears the previous iteration's copy, so each check sees only this text being set aside.
    fs::remove(dir / "f.txt.damaged");
    KeptGames list(dir / "f.txt", KeptGames::Key::Game, 10);
    EXPECT_TRUE(list.entries().empty());
    // The set-aside file keeps the original bytes unchanged.
    EXPECT_EQ(kzu::test::readText(dir / "f.txt.damaged"), text);
    // After setting the file aside, a put writes a new valid file that reads back with one entry.
    EXPECT_TRUE(list.put(entry("甲", "一区", 1)));
    EXPECT_EQ(KeptGames(dir / "f.txt", KeptGames::Key::Game, 10).entries().size(), 1u);
  }
}

class KeptGamesPage : public MainPageTest {
 protected:
  void SetUp() override {
    MainPageTest::SetUp();
    // The main folder is shared by the whole suite, so lists left by an earlier test would leak
    // into this one.
    for (const char* name : {"favourites.txt", "recent.txt", "client-runs.txt"})
      fs::remove(platform::mainFolder() / name);
  }
  std::string listWith(int port) {
    return platform::utf8ToGbk("[Server]\r\n70=G|一区|玩家|127.0.0.1|7|1|x|3\r\n70=G|二区|玩家|" +
                               std::string(ZonePeer::kHost) + "|" + std::to_string(port) + "|1|x|3\r\n");
  }
  std::string keptPage() { return generatedPage("html/server_list/kept.html"); }
  // The hint text starts after the 23-character prefix and its opening quote, at index 24. For
  // example, "window.setGameInfoHint('ab')" adds "ab;".
  std::string hintsFrom(std::size_t from) {
    std::string hints;
    for (const auto& script : scriptsFrom(from))
      if (script.rfind("window.setGameInfoHint(", 0) == 0) hints += script.substr(24, script.find('\'', 24) - 24) + ";";
    return hints;
  }
  // Chooses the game from the game list and its second zone by hand.
  void chooseByHand(const std::string& json) {
    engine.query(1, 1, json);
    // Waits until the fetched server list has given the page at least one group.
    ASSERT_TRUE(pump([&] { return page->server_group_count() > 0; }));
    // The mark makes the search for kButtonsEnabled start only with scripts produced after the
    // zone choice.
    const std::size_t mark = scripts().size();
    // Group 0, zone 1: the second zone, 二区.
    engine.query(1, 2, "[0,1]");
    ASSERT_TRUE(pump([&] { return sawScript(boxmain::kButtonsEnabled, mark); }));
  }
};

TEST_F(KeptGamesPage, AStarredGameIsKeptInTheMainFolderAndOneClickBringsBackGameAndZone) {
  ASSERT_NE(openWithSetup(), nullptr);
  ZonePeer zone(true);
  web.set("/list.txt", {200, listWith(zone.port())});
  const std::string json = gameJson("收藏 游戏", web.url("/list.txt"), "http://127.0.0.1:9/c/game.exe");
  chooseByHand(json);
  // The star starts unset; the favourite alert turns it on.
  EXPECT_TRUE(sawScript("if (window.setFavourite) window.setFavourite(0);"));
  engine.alert(1, "favourite");
  EXPECT_EQ(scripts().back(), "if (window.setFavourite) window.setFavourite(1);");

  // The page holds nothing of it: the list is read back from the main folder.
  ASSERT_EQ(KeptGames::favourites().entries().size(), 1u);
  EXPECT_EQ(KeptGames::favourites().entries()[0].zone, "二区");
  engine.alert(1, "top-img.collection");
  EXPECT_EQ(page->kept_shown(), 1);
  EXPECT_EQ(scripts().back(), "window.setServerListContent('server_list/kept.html')");
  const std::string html = keptPage();
  EXPECT_NE(html.find("收藏 游戏"), std::string::npos);
  EXPECT_NE(html.find("二区"), std::string::npos);
  // Each kept entry links to query code 10, with "f:" and its index.
  EXPECT_NE(html.find("mbQuery(10, 'f:0')"), std::string::npos);

  const std::size_t mark = scripts().size();
  engine.query(1, 10, "f:0");
  // The success hint shows that the chosen zone's listening ZonePeer was reached.
  ASSERT_TRUE(pump([&] { return hintsFrom(mark).find("服务器连接成功") != std::string::npos; })) << hintsFrom(mark);
  EXPECT_EQ(page->current_game(), "收藏 游戏");
  EXPECT_EQ(page->zone().server.title, "二区");
  // The zone is marked as group 0, zone 1, the same one picked by hand.
  EXPECT_TRUE(sawScript("if (window.markZone) window.markZone(0,1);", mark));
  EXPECT_TRUE(sawScript(boxmain::kButtonsEnabled, mark));

  // A kept game whose list cannot be had stays listed, marked, and can be removed.
  web.set("/list.txt", {404, ""});
  engine.query(1, 10, "f:0");
  // Waits for the failed fetch to finish before reopening the list.
  ASSERT_TRUE(pump([&] { return !page->list_fetch_running(); }));
  engine.alert(1, "top-img.collection");
  EXPECT_NE(keptPage().find("暂不提供"), std::string::npos);
  // Query code 11 removes the entry at the given index, both from the page and from the favourites
  // file.
  engine.query(1, 11, "0");
  EXPECT_EQ(keptPage().find("收藏 游戏"), std::string::npos);
  EXPECT_FALSE(KeptGames::favourites().has("收藏 游戏"));
}

TEST_F(KeptGamesPage, ADamagedFavouritesFileStartsTheBoxWithAnEmptyList) {
  // Bytes with no valid header, which the box must set aside at start.
  kzu::test::writeText(platform::mainFolder() / "favourites.txt", "\x01\x02 garbage");
  ASSERT_NE(openWithSetup(), nullptr);
  engine.alert(1, "top-img.collection");
  EXPECT_NE(keptPage().find("还没有收藏"), std::string::npos);
  EXPECT_TRUE(fs::exists(platform::mainFolder() / "favourites.txt.damaged"));
}

TEST_F(KeptGamesPage, RecentGamesNewestFirstWithTheirPlayTime) {
  ASSERT_NE(openWithSetup(), nullptr);
  ZonePeer zone(true);
  web.set("/list.txt", {200, listWith(zone.port())});
  const auto startGame = [&](const std::string& name, double seconds) {
    const std::string json = gameJson(name, web.url("/list.txt"), "http://127.0.0.1:9/c/client.sh", "0");
    chooseByHand(json);
    // The client path comes from the page after the choice, so the script is placed where the box
    // will run it.
    const fs::path client = fs::path(page->zone().clientPath);
    fs::create_directories(client.parent_path());
    // A shell script that lives for the given seconds stands for the game client. chmod 0755 makes
    // it executable.
    kzu::test::writeText(client, "#!/bin/sh\nsleep " + std::to_string(seconds) + "\n");
    ::chmod(client.c_str(), 0755);
    // Counting runs first ensures the wait below matches this start, not an earlier one.
    const auto runsBefore = GameInterface::ClientRuns::box().runs().size();
    const auto started = std::chrono::steady_clock::now();
    engine.alert(1, "start-game");
    // The run is recorded with its end once the client is gone.
    EXPECT_TRUE(kzu::test::waitUntil(
        [&] {
          auto runs = GameInterface::ClientRuns::box().runs();
          // Succeeds only once a new run of this game has a nonzero end.
          return runs.size() > runsBefore && runs.back().game == name && runs.back().end != 0;
        },
        std::chrono::seconds(20)));
    // Wall time from the start request until the run was seen ended, so it is slightly longer than
    // the sleep.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  const double first = startGame("先玩", 1.5);
  startGame("后玩", 0.2);

  const auto runs = GameInterface::ClientRuns::box().runs();
  // The second-last run belongs to 先玩, because 后玩 ran after it.
  const auto& run = runs[runs.size() - 2];
  ASSERT_EQ(run.game, "先玩");
  EXPECT_EQ(BoxMain::play_seconds("先玩"), run.end - run.start);
  // Play time is whole seconds, so a 1.5 s sleep must land within one second of the measured time.
  EXPECT_NEAR(static_cast<double>(BoxMain::play_seconds("先玩")), first, 1.0);

  engine.alert(1, "top-img.record");
  const std::string html = keptPage();
  const auto later = html.find("后玩"), earlier = html.find("先玩");
  ASSERT_NE(later, std::string::npos);
  ASSERT_NE(earlier, std::string::npos);
  // Newest first: 后玩, played later, comes before 先玩.
  EXPECT_LT(later, earlier);
  // The expected text pads seconds to two digits only for values under 10. For example, 2 seconds
  // gives "共玩 0分02秒".
  EXPECT_NE(html.find("共玩 0分0" + std::to_string(BoxMain::play_seconds("先玩")) + "秒"), std::string::npos) << html;
  // One click on the older entry: its game and zone.
  const std::size_t mark = scripts().size();
  // Index 1 of the newest-first list is the older game, 先玩.
  engine.query(1, 10, "r:1");
  ASSERT_TRUE(pump([&] { return hintsFrom(mark).find("服务器连接成功") != std::string::npos; }));
  EXPECT_EQ(page->current_game(), "先玩");
  EXPECT_EQ(page->zone().server.title, "二区");
}

// 使用说明 and ⚙ open their own pages; a save writes kzu.ini (keeping what the
// page does not show) and the rest of the run takes the new values.
TEST_F(KeptGamesPage, HelpAndSettingsPagesOpenAndASaveLastsInKzuIni) {
  const fs::path ini = platform::mainFolder() / "kzu.ini";
  // Restored at the end so later tests see the settings from before this one.
  const Settings before = Settings::current();
  // lf_key and the [App] section are values the settings page does not show; a save must keep
  // them.
  kzu::test::writeText(ini, "[kzu]\nlf_key=mine\n[App]\nversion=9\n");
  ASSERT_NE(openWithSetup(), nullptr);
  engine.alert(1, "top-img.manual");
  ASSERT_NE(PageManager::instance().find_page("BoxHelp"), nullptr);
  PageManager::instance().close_page("BoxHelp");

  engine.alert(1, "settings");
  auto* settings = dynamic_cast<BoxSettingsPage*>(PageManager::instance().find_page("BoxSettingsPage"));
  ASSERT_NE(settings, nullptr);
  EXPECT_NE(BoxSettingsPage::fill_script().find(platform::mainFolder().string()), std::string::npos);

  std::string said;
  // The first save is refused for a negative download limit, the second for a locale with text
  // after a semicolon.
  for (const char* refused : {R"({"download_limit_kib":"-1","zone_latency":true,"wine_locale":"C"})",
                              R"({"download_limit_kib":"5","zone_latency":true,"wine_locale":"C; rm -rf /"})"}) {
    EXPECT_FALSE(BoxSettingsPage::save(refused, said)) << refused;
  }
  // A refused save leaves the file byte for byte as it was.
  EXPECT_EQ(kzu::test::readText(ini), "[kzu]\nlf_key=mine\n[App]\nversion=9\n");
  ASSERT_TRUE(
      BoxSettingsPage::save(R"({"download_limit_kib":"256","zone_latency":false,"wine_locale":"zh_TW.UTF-8"})", said));
  EXPECT_EQ(Settings::current().download_limit_kib, 256);
  EXPECT_FALSE(Settings::current().zone_latency);
  // Reading the file again checks that the save was written, not only kept in memory.
  const Settings again = Settings::load(ini);
  EXPECT_EQ(again.download_limit_kib, 256);
  EXPECT_EQ(again.wine_locale, "zh_TW.UTF-8");
  EXPECT_EQ(again.lf_key, "mine");
  EXPECT_NE(kzu::test::readText(ini).find("[App]\nversion=9\n"), std::string::npos);

  std::vector<fs::path> shown;
  // Records each folder asked for instead of opening it.
  BoxSettingsPage::set_folder_opener([&](const fs::path& folder) {
    shown.push_back(folder);
    return true;
  });
  // Query code 2 with "logs" on the settings view asks for the logs folder under the main folder.
  engine.query(settings->webview, 2, "logs");
  // Clears the recorder so it does not outlive this test's captured vector.
  BoxSettingsPage::set_folder_opener({});
  EXPECT_EQ(shown, std::vector<fs::path>{platform::mainFolder() / "logs"});
  // Removes the file so later tests start without this test's settings.
  fs::remove(ini);
  Settings::replace_current(before);
}

}  // namespace
}  // namespace kzu::ui::mainpage_test
