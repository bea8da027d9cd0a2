// The built kzu in the real engine under Xvfb: the setup from a loopback web
// server, its welcome list, a game chosen, its server list, a zone clicked,
// the notice and the logo page. Snapshots of each state are saved (in
// KZU_UI_SNAPSHOT_DIR when set) to be looked at.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "tests/mainpage/MainPagePeers.h"
#include "platform/Platform.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/XvfbDisplay.h"

namespace kzu::ui::mainpage_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kzu::test::readText;

const char* kGamesPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><style>
body{margin:0;font-family:"Noto Sans CJK SC",sans-serif;background:#111925;color:#e8eef7}
.game{padding:12px 16px;border-bottom:1px solid #223047;cursor:pointer}
.game:hover{background:#1d2a3d}.game b{display:block;font-size:15px;color:#ffd27a}.game span{font-size:12px;color:#9fb3cf}
</style></head><body>
<div class="game" id="g1"><b>热血传奇 怀旧版</b><span>经典1.76 · 电信/网通双线</span></div>
<div class="game" id="g2"><b>蓝色沉默</b><span>独家客户端 · 一键启动</span></div>
<script>
document.getElementById('g1').onclick = function () { mbQuery(1, window.GAME1); };
document.getElementById('g2').onclick = function () { mbQuery(1, window.GAME2); };
</script></body></html>)";

const char* kNewsPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><style>
body{margin:0;padding:14px;font-family:"Noto Sans CJK SC",sans-serif;background:#111925;color:#cfe0f7;font-size:14px}
h3{color:#ffd27a;margin:0 0 10px}li{margin:8px 0}</style></head><body>
<h3>最新公告</h3><ul><li>新区「龙腾一区」今晚八点开放</li><li>周末双倍经验活动进行中</li><li>客户端已更新至 1.76 版</li></ul>
</body></html>)";

class MainPageUi : public ::testing::Test {
 protected:
  void SetUp() override {
    const kzu::test::BoxFolders folders(box.path(), "kzu 游戏盒子");
    home = folders.home;
    automation = folders.automation;
    fs::create_directories(home);
    fs::copy_file(kzu::test::builtBinary("tests/ui/kzu-under-test"), home / "kzu");
    env = folders.automatedEnvironment();
    const char* keep = std::getenv("KZU_UI_SNAPSHOT_DIR");
    snapshots = keep != nullptr ? fs::path(keep) : box.path();
  }

  std::string command(const std::string& text) { return kzu::test::automationCommand(automation, commands, text, 20s); }
  bool jsBecomes(const std::string& script, const std::string& json, std::chrono::milliseconds timeout = 20s) {
    return kzu::test::waitUntil([&] { return command("js BoxMain " + script) == json; }, timeout, 100ms);
  }
  bool pageReady(const std::string& name) {
    return kzu::test::waitUntil(
        [&] { return readText(automation / "events.log").find("document-ready " + name) != std::string::npos; }, 30s);
  }
  std::string snapshot(const std::string& page, const std::string& file) {
    return command("snapshot " + page + " " + (snapshots / file).string());
  }

  kzu::test::Sandbox box{"kzu-mainpage-ui"};
  fs::path home, automation, snapshots;
  std::map<std::string, std::string> env;
  int commands = 0;
};

TEST_F(MainPageUi, WelcomeListGameListZoneNoticeAndLogo) {
  kzu::ui::test::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  env["DISPLAY"] = display.display();

  WebPeer web;
  ZonePeer zone(true, "127.0.0.1");  // the zone clicked below answers
  const std::string game1 = "{\"gameName\":\"热血传奇 怀旧版\",\"serverListUrl\":\"" + web.url("/list.txt") +
                            "\",\"clientUrl\":\"http://127.0.0.1:9/client/mir.exe\",\"gameDesc\":\"\",\"flag\":\"0\"}";
  const std::string game2 =
      "{\"gameName\":\"蓝色沉默\",\"serverListUrl\":\"\",\"clientUrl\":"
      "\"http://127.0.0.1:9/client/blue.sh\",\"gameDesc\":\"\",\"flag\":\"1\"}";
  web.set("/games.html", {200, std::string(kGamesPage) + "<script>window.GAME1=" + "'" + game1 + "';window.GAME2='" +
                                   game2 + "';</script>"});
  web.set("/news.html", {200, kNewsPage});
  web.set("/logo.html", {200, kNewsPage});
  const std::string setup =
      "251|欢迎|欢迎来到kzu游戏盒子|x|127.0.0.1|7000|1\r\n"
      "70|欢迎|请在左侧选择游戏|x|127.0.0.1|7000|1\r\n"
      "[setup]\r\nlogo=官方网站|640|420|" +
      web.url("/logo.html") +
      "\r\n"
      "客户服务=联系客服|-1|-1|" +
      web.url("/service.html") +
      "\r\n"
      "index=" +
      web.url("/games.html") + "\r\nindex1=" + web.url("/news.html") +
      "\r\n刷新列表=600\r\n"
      "[blue]\r\n70=蓝色一区|蓝色沉默一区|x|127.0.0.1|7100|1\r\n";
  // Held until the page was seen waiting for it.
  web.set("/setup.txt", {200, platform::utf8ToGbk(setup), true});
  web.set("/list.txt", {200, platform::utf8ToGbk("[Server]\r\n"
                                                 "70=电信专区|龙腾一区|x|127.0.0.1|7000|1\r\n"
                                                 "70=电信专区|龙腾二区|x|127.0.0.1|" +
                                                 std::to_string(zone.port()) +
                                                 "|1\r\n"
                                                 "150=网通专区|虎跃一区|x|127.0.0.1|7002|1\r\n")});
  kzu::test::writeText(home / "kzu.ini", "web_setup_url=" + web.url("/setup.txt") + "\n");
  fs::create_directories(home / "lander" / "blue");
  kzu::test::writeText(home / "lander" / "blue" / "blue.sh", "#!/bin/sh\nexit 0\n");
  ::chmod((home / "lander" / "blue" / "blue.sh").c_str(), 0755);

  kzu::test::RunResult run;
  std::thread boxRun([&] { run = kzu::test::runProgram(home / "kzu", {}, env, 150s); });
  const bool ready = pageReady("BoxMain");
  if (ready) {
    EXPECT_TRUE(kzu::test::waitUntil([&] { return web.hits("/setup.txt") == 1; }));
    EXPECT_EQ(command("js BoxMain document.getElementById('game-info-hint').textContent"), "\"正在获取游戏列表…\"");
    EXPECT_EQ(snapshot("BoxMain", "mainpage-0-start.png"), "ok");
    web.release();

    // The welcome list of the setup, and the game list frame.
    EXPECT_TRUE(jsBecomes("document.getElementById('game-name').textContent", "\"请选择\""));
    EXPECT_TRUE(
        jsBecomes("document.getElementById('game-frame-1').getAttribute('src')", "\"" + web.url("/games.html") + "\""));
    EXPECT_TRUE(kzu::test::waitUntil([&] { return web.hits("/games.html") > 0 && web.hits("/news.html") > 0; }));
    EXPECT_TRUE(
        jsBecomes("document.getElementById('server-list-frame').getAttribute('src')", "\"server_list/welcome.html\""));
    EXPECT_EQ(snapshot("BoxMain", "mainpage-1-welcome.png"), "ok");

    // A game chosen (as its list frame would), its server list shown.
    command("js BoxMain mbQuery(1, " + std::string("'") + game1 + "'); 0");
    EXPECT_TRUE(jsBecomes("document.getElementById('game-name').textContent", "\"热血传奇 怀旧版\""));
    const std::string listFrame = "document.getElementById('server-list-frame').getAttribute('src')";
    EXPECT_TRUE(kzu::test::waitUntil(
        [&] {
          const std::string src = command("js BoxMain " + listFrame);
          return src.size() == 2 + 12 + 32 + 5 && src.rfind("\"server_list/", 0) == 0;
        },
        20s, 100ms))
        << command("js BoxMain " + listFrame);
    EXPECT_EQ(command("js BoxMain document.querySelector('.start-game-btn').disabled"), "true");
    EXPECT_EQ(snapshot("BoxMain", "mainpage-2-game.png"), "ok");

    // A zone clicked in the list (the list frame is a page of its own; its
    // click arrives as this query).
    command("js BoxMain mbQuery(2, '[0,1]'); 0");
    EXPECT_TRUE(jsBecomes("document.getElementById('game-info-hint').textContent", "\"服务器连接成功\""));
    EXPECT_EQ(command("js BoxMain document.querySelector('.start-game-btn').disabled"), "false");
    EXPECT_EQ(snapshot("BoxMain", "mainpage-3-zone.png"), "ok");

    // The logo link opens the notice page over the main page.
    command("js BoxMain document.getElementById('link-logo').click(); 0");
    EXPECT_TRUE(pageReady("Notice"));
    EXPECT_TRUE(jsBecomes("document.getElementById('overlay').classList.contains('shown')", "true"));
    EXPECT_TRUE(kzu::test::waitUntil([&] { return web.hits("/logo.html") > 0; }));
    EXPECT_EQ(command("js Notice document.getElementById('window-title').textContent"), "\"官方网站\"");
    EXPECT_EQ(snapshot("Notice", "mainpage-notice.png"), "ok");
    command("js Notice alert('close'); 0");
    EXPECT_TRUE(jsBecomes("document.getElementById('overlay').classList.contains('shown')", "false"));

    // A game of kind 1 starts from its start files and shows the logo.
    command("js BoxMain mbQuery(1, " + std::string("'") + game2 + "'); 0");
    EXPECT_TRUE(jsBecomes("document.querySelector('.start-game-btn').disabled", "false"));
    command("js BoxMain document.querySelector('.start-game-btn').click(); 0");
    EXPECT_TRUE(pageReady("Lf_Logo"));
    EXPECT_EQ(snapshot("Lf_Logo", "mainpage-logo.png"), "ok");
    EXPECT_TRUE(fs::exists(home / "lander" / "蓝色沉默_tmp" / "blue.sh"));
    command("js BoxMain alert('close'); 0");
  } else {
    command("quit");
  }
  boxRun.join();
  ASSERT_TRUE(ready) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The web engine kept its site data and cache in the main folder, nothing
  // under the user's own folders.
  EXPECT_FALSE(fs::exists(box / "cache" / "kzu"));
  EXPECT_FALSE(fs::exists(box / "user" / ".local" / "share" / "kzu"));
  EXPECT_FALSE(fs::exists(box / "user" / ".cache" / "kzu"));
  EXPECT_TRUE(fs::exists(home / "webview"));
}

// A welcome list as long as the byte cap allows (tens of thousands of one-zone
// groups): the main page keeps answering while it is shown. A probe in the
// page records the longest its thread was held.
TEST_F(MainPageUi, TheMainPageAnswersWhileTheLongestListShows) {
  kzu::ui::test::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  env["DISPLAY"] = display.display();

  WebPeer web;
  std::string head;
  for (int i = 0;; ++i) {
    const std::string line = platform::utf8ToGbk("70|组" + std::to_string(i) + "|区|x|127.0.0.1|7000|1\r\n");
    if (head.size() + line.size() > (std::size_t{1} << 20) - 64) break;
    head += line;
  }
  web.set("/setup.txt", {200, head + "[setup]\r\n刷新列表=600\r\n", true});
  kzu::test::writeText(home / "kzu.ini", "web_setup_url=" + web.url("/setup.txt") + "\n");

  kzu::test::RunResult run;
  std::thread boxRun([&] { run = kzu::test::runProgram(home / "kzu", {}, env, 150s); });
  const bool ready = pageReady("BoxMain");
  if (ready) {
    EXPECT_EQ(command("js BoxMain window.__lag = 0; window.__ticks = 0; window.__last = performance.now(); "
                      "setInterval(function () { const now = performance.now(); "
                      "window.__lag = Math.max(window.__lag, now - window.__last - 50); window.__last = now; "
                      "++window.__ticks; }, 50); 0"),
              "0");
    web.release();
    EXPECT_TRUE(
        jsBecomes("document.getElementById('server-list-frame').getAttribute('src')", "\"server_list/welcome.html\""));
    // Four more seconds of the probe: the list loads into its frame and draws
    // meanwhile.
    const std::string ticks = command("js BoxMain window.__ticks");
    EXPECT_TRUE(kzu::test::waitUntil(
        [&] { return std::stoi("0" + command("js BoxMain window.__ticks")) >= std::stoi("0" + ticks) + 80; }, 60s,
        100ms));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(command("js BoxMain 1 + 1"), "2");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    const double lag = std::stod("0" + command("js BoxMain Math.round(window.__lag)"));
    std::printf("longest hold of the main page while the list showed: %.0f ms\n", lag);
    // A wide bound for a loaded machine: about 40 ms on a quiet one, over
    // half a second seen while other tests and builds took both cores; the
    // list drawn in one piece held it for over a minute.
    EXPECT_LT(lag, 3000.0);
    EXPECT_EQ(snapshot("BoxMain", "mainpage-longest-list.png"), "ok");
    command("js BoxMain alert('close'); 0");
  } else {
    command("quit");
  }
  boxRun.join();
  ASSERT_TRUE(ready) << run.output;
}

}  // namespace
}  // namespace kzu::ui::mainpage_test
