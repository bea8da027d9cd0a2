// The main page's buttons and queries: window commands, options, links into
// the notice page, the start of a game, and the notice and logo pages.
#include "tests/mainpage/MainPageTestSupport.h"

#include <sys/stat.h>

#include "download/ClientCheck.h"
#include "ui/pages/BoxMainScripts.h"
#include "support/BoxSettings.h"
#include "ui/pages/Lf_Logo.h"
#include "ui/pages/Notice.h"

namespace kzu::ui::mainpage_test {
namespace {

namespace fs = std::filesystem;

// The message id that the close command must post, compared with the engine's recorded messages.
constexpr unsigned kWmClose = KZU_WM_CLOSE;

// A native stand-in for a game client: writes its arguments beside itself.
void writeClient(const fs::path& path, const std::string& marker) {
  fs::create_directories(path.parent_path());
  // The script writes the marker and then each argument on its own line into ran.txt in its own
  // folder, so a test can wait for that file and read what the launcher passed.
  kzu::test::writeText(path, "#!/bin/sh\nprintf '%s\\n' " + marker + " \"$@\" > \"$(dirname \"$0\")/ran.txt\"\n");
  ::chmod(path.c_str(), 0755);
}

TEST_F(MainPageTest, WindowCommandsAndUnknownQueries) {
  ASSERT_NE(openWithSetup(), nullptr);
  engine.alert(1, "minimize");
  EXPECT_EQ(engine.minimized, 1);
  // Commands match exactly: other case, a trailing space or an unknown word posts nothing and ends
  // nothing.
  for (const char* ignored : {"CLOSE", "close ", "SETTINGS", "top-img.hall", ""}) {
    engine.alert(1, ignored);
  }
  EXPECT_TRUE(engine.messages.empty());
  EXPECT_TRUE(exits.empty());
  // Only the exact word posts one close message and records exit code 0.
  engine.alert(1, "close");
  ASSERT_EQ(engine.messages.size(), 1u);
  EXPECT_EQ(engine.messages[0].msg, kWmClose);
  EXPECT_EQ(exits, std::vector<int>{0});

  // Codes 1 to 11 are never answered; any other code is.
  for (int code : {3, 8, 7, 2}) engine.query(1, code, "");
  EXPECT_TRUE(engine.responses.empty());
  // The fourth argument is the query id that the answer must carry back.
  engine.query(1, 12, "x", 42);
  engine.query(1, 0, "", 43);
  ASSERT_EQ(engine.responses.size(), 2u);
  EXPECT_EQ(engine.responses[0].queryId, 42);
  EXPECT_EQ(engine.responses[0].code, 12);
  EXPECT_EQ(engine.responses[0].text, "Unknown message type");
}

// A frame that is not local may use no command or query except choosing a game: no message, exit,
// minimise, answer or script follows, and the setup was fetched only by opening.
TEST_F(MainPageTest, RemoteFramesMayOnlyChooseAGame) {
  ASSERT_NE(openWithSetup(), nullptr);
  engine.senderLocal = false;
  const std::size_t mark = scripts().size();
  for (const char* command : {"close", "minimize", "start-game", "register"}) engine.alert(1, command);
  for (int code : {2, 3, 4, 5, 6, 8, 9, 10}) engine.query(1, code, "1");
  EXPECT_TRUE(engine.messages.empty());
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(engine.minimized, 0);
  EXPECT_TRUE(engine.responses.empty());
  EXPECT_EQ(scripts().size(), mark);
  EXPECT_EQ(web.hits("/setup.txt"), 1);

  engine.query(1, 1, gameJson("远程", "", "http://127.0.0.1:9/c/r.sh", "1"));
  EXPECT_EQ(page->current_game(), "远程");
  // Restored so anything after this line sees local senders again.
  engine.senderLocal = true;
}

TEST_F(MainPageTest, ResolutionAndWindowModeAreStoredWhenTheyChange) {
  ASSERT_NE(openWithSetup(), nullptr);
  struct Row {
    const char* request;
    int index;
    int width;
    int height;
  };
  // Each row is request, stored index, width, height: 16, -1 and abc are refused and keep index 5
  // at 1280x720, while 15 and 0 are taken.
  for (const Row& row : {Row{"5", 5, 1280, 720}, Row{"16", 5, 1280, 720}, Row{"-1", 5, 1280, 720},
                         Row{"abc", 5, 1280, 720}, Row{"15", 15, 1600, 1080}, Row{"0", 0, 800, 600}}) {
    SCOPED_TRACE(row.request);
    engine.query(1, 3, row.request);
    BoxSettings stored;
    // Read back from the config file to show each accepted change was written, not only applied.
    stored.read(configIniPath());
    EXPECT_EQ(stored.resolutionIndex, row.index);
    EXPECT_EQ(page->window_width(), row.width);
    EXPECT_EQ(page->window_height(), row.height);
  }
  engine.query(1, 8, "0");
  BoxSettings stored;
  stored.read(configIniPath());
  EXPECT_EQ(stored.windowMode, 0);
  EXPECT_EQ(page->window_mode(), 0);
  // A mode that is not a number leaves mode 0 in place.
  engine.query(1, 8, "two");
  EXPECT_EQ(page->window_mode(), 0);
}

TEST_F(MainPageTest, LinksOpenTheNoticePageWithWebAddressesOnly) {
  SetupText setup;
  // Setup links are title|width|height|address; the notice's frame script must match
  // Notice::frame_script for the address as written, quotes included.
  setup.logo = "官方网站|640|480|http://127.0.0.1:9/logo.html?a='b'";
  setup.service = "联系客服|0|0|javascript:alert(document.cookie)";
  ASSERT_NE(openWithSetup(setup), nullptr);

  // Query 4 opens the logo link; query 6 further down opens the service link.
  engine.query(1, 4, "");
  auto* notice = dynamic_cast<Notice*>(PageManager::instance().find_page("Notice"));
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->link().title, "官方网站");
  const int view = notice->webview;
  // Views are indexed by web view id minus one; the notice's view takes the link's width and
  // height.
  EXPECT_EQ(engine.views.at(view - 1).width, 640);
  EXPECT_EQ(engine.views.at(view - 1).height, 480);
  EXPECT_EQ(scripts().back(), "window.showOverlay(true);");
  // After the notice's document reports ready, its last script loads the address under the link's
  // title.
  engine.documentReady(view);
  ASSERT_FALSE(engine.scriptsOf(view).empty());
  EXPECT_EQ(engine.scriptsOf(view).back(), Notice::frame_script("http://127.0.0.1:9/logo.html?a='b'", "官方网站"));

  // The close rule; the main page gets its overlay off when the notice goes.
  engine.alert(view, "Close");
  EXPECT_TRUE(engine.messages.empty());
  engine.alert(view, "close");
  ASSERT_EQ(engine.messages.size(), 1u);
  PageManager::instance().close_page("Notice");
  EXPECT_EQ(scripts().back(), "window.showOverlay(false);");

  // Not a web address: no page, no browser.
  engine.query(1, 6, "");
  EXPECT_EQ(PageManager::instance().find_page("Notice"), nullptr);
  // A javascript: address opens no notice page and logs its scheme to the console.
  EXPECT_TRUE(sawConsole("not an http(s) address: javascript:"));
}

TEST_F(MainPageTest, StartingAGameWithItsClientStartsItWithTheZone) {
  ASSERT_NE(openWithSetup(), nullptr);
  ZonePeer zoneServer(true);
  // The list is GBK text; its zone line is group|title|account|host|port and further fields,
  // pointing at a local peer that accepts connections.
  web.set("/list.txt", {200, platform::utf8ToGbk("[Server]\r\n70=G|一区|玩家|" + std::string(ZonePeer::kHost) + "|" +
                                                 std::to_string(zoneServer.port()) + "|1|附加|3\r\n")});
  engine.query(1, 1, gameJson("启动 测试", web.url("/list.txt"), "http://127.0.0.1:9/c/client.sh", "0"));
  ASSERT_TRUE(pump([&] { return page->server_group_count() == 1; }));
  // Choosing group 0, zone 0 probes the peer; enabled buttons mean the probe succeeded.
  engine.query(1, 2, "[0,0]");
  ASSERT_TRUE(pump([&] { return sawScript(boxmain::kButtonsEnabled); }));

  const fs::path client = fs::path(page->zone().clientPath);
  writeClient(client, "vad");
  engine.alert(1, "start-game");
  // The shell creates ran.txt before it writes to it, so the test waits for the file and then for
  // the zone port inside it.
  ASSERT_TRUE(kzu::test::waitUntil([&] { return fs::exists(client.parent_path() / "ran.txt"); }));
  ASSERT_TRUE(kzu::test::waitUntil([&] {
    return kzu::test::readText(client.parent_path() / "ran.txt").find(std::to_string(zoneServer.port())) !=
           std::string::npos;
  }));
  const std::string ran = kzu::test::readText(client.parent_path() / "ran.txt");
  EXPECT_NE(ran.find(ZonePeer::kHost), std::string::npos) << ran;
  EXPECT_NE(ran.find("玩家"), std::string::npos) << ran;
  // A game of kind 0 keeps an adapter after starting, unlike kind 1 below.
  EXPECT_NE(page->adapter, nullptr);
  EXPECT_FALSE(pageAttempted("DownloadGame"));

  // Without the client the download page is asked for instead.
  fs::remove_all(client.parent_path());
  engine.alert(1, "start-game");
  EXPECT_TRUE(pageAttempted("DownloadGame"));
  // A second start while it is open only brings it forward (no second page).
  if (UIStudioExpand* download = PageManager::instance().find_page("DownloadGame")) {
    EXPECT_EQ(scripts().back(), "window.showOverlay(true);");
    const std::size_t mark = scripts().size();
    engine.alert(1, "start-game");
    EXPECT_EQ(PageManager::instance().find_page("DownloadGame"), download);
    EXPECT_FALSE(sawScript("window.showOverlay(true);", mark));
  }
}

TEST_F(MainPageTest, AClientWithAHashStartsOnlyOnceItWasCheckedAsItIsNow) {
  ASSERT_NE(openWithSetup(), nullptr);
  const fs::path staged = platform::mainFolder() / "staged.sh";
  writeClient(staged, "hashed");
  const std::string sha = dl::sha256OfFile(staged.string());
  std::string record = gameJson("校验 测试", "", "http://127.0.0.1:9/c/client.sh", "0");
  // clientSha256 and clientSize are spliced in before the JSON's last character, which must be its
  // closing brace.
  record.insert(record.size() - 1,
                ",\"clientSha256\":\"" + sha + "\",\"clientSize\":" + std::to_string(fs::file_size(staged)));
  engine.query(1, 1, record);
  EXPECT_EQ(page->zone().clientSha256, sha);
  EXPECT_EQ(page->zone().clientSize, static_cast<long long>(fs::file_size(staged)));
  const fs::path client = fs::path(page->zone().clientPath);
  fs::create_directories(client.parent_path());
  fs::copy_file(staged, client);

  // Not checked yet: the download page checks it (and fetches nothing).
  engine.alert(1, "start-game");
  EXPECT_TRUE(pageAttempted("DownloadGame"));
  EXPECT_FALSE(fs::exists(client.parent_path() / "ran.txt"));
  PageManager::instance().close_page("DownloadGame");

  // Checked as it is: it starts at once, without another check.
  ASSERT_EQ(dl::checkClient(client.string(), sha, -1), dl::ClientCheck::Ok);
  engine.alert(1, "start-game");
  ASSERT_TRUE(kzu::test::waitUntil([&] { return fs::exists(client.parent_path() / "ran.txt"); }));
  EXPECT_EQ(kzu::test::readText(client.parent_path() / "ran.txt").substr(0, 6), "hashed");
}

TEST_F(MainPageTest, AGameOfKindOneGetsItsStartFilesAndTheLogo) {
  ASSERT_NE(openWithSetup(), nullptr);
  engine.query(1, 1, gameJson("蓝月", "", "http://127.0.0.1:9/c/blue.sh", "1"));
  const fs::path client = fs::path(page->zone().clientPath);
  // Kind 1 takes its start files from lander/blue and they replace the file at the zone's client
  // path, so the script that runs prints blue.
  writeClient(platform::mainFolder() / "lander" / "blue" / "blue.sh", "blue");
  kzu::test::writeText(client, "old client");  // replaced by the start files

  engine.alert(1, "start-game");
  EXPECT_EQ(page->adapter, nullptr);  // kind 1 has no adapter: the client starts directly
  ASSERT_TRUE(kzu::test::waitUntil([&] { return fs::exists(client.parent_path() / "ran.txt"); }));
  EXPECT_EQ(kzu::test::readText(client.parent_path() / "ran.txt").substr(0, 4), "blue");
  auto* logo = dynamic_cast<Lf_Logo*>(PageManager::instance().find_page("Lf_Logo"));
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->zone().clientPath, page->zone().clientPath);
  // The logo splash is transparent and of fixed width, and the main page is minimised.
  EXPECT_TRUE(engine.views.at(logo->webview - 1).transparent);
  EXPECT_EQ(engine.views.at(logo->webview - 1).width, Lf_Logo::kWidth);
  EXPECT_EQ(engine.minimized, 1);

  // The splash closes on "2" as on "close", and on nothing else.
  engine.alert(logo->webview, "3");
  EXPECT_TRUE(engine.messages.empty());
  engine.alert(logo->webview, "2");
  engine.alert(logo->webview, "close");
  EXPECT_EQ(engine.messages.size(), 2u);
}

// With identity 1, register first tries the login page; when none opens, the flow goes on to the
// account page and a later start reaches the download page.
TEST_F(MainPageTest, TheLoginCheckGoesOnWhenNoLoginPageCanBeOpened) {
  SetupText setup;
  setup.identity = "1";
  ASSERT_NE(openWithSetup(setup), nullptr);
  engine.query(1, 1, gameJson("实名游戏", web.url("/none.txt"), "http://127.0.0.1:9/c/x.sh", "0"));
  engine.alert(1, "register");
  EXPECT_TRUE(pageAttempted("vx_login"));
  if (PageManager::instance().find_page("vx_login") == nullptr) {
    // No login page in this build: the player goes on to the account page.
    EXPECT_TRUE(pageAttempted("RegisterAccount"));
    engine.alert(1, "start-game");
    EXPECT_TRUE(pageAttempted("DownloadGame"));
  }
}

}  // namespace
}  // namespace kzu::ui::mainpage_test
