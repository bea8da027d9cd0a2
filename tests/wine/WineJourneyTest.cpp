// Windows game clients through real Wine: the mingw-w64 test client records
// what a Chinese client depends on (code page, arguments, working folder, the
// face for 宋体) and shows a window with a GBK title; a broken variant imports
// a DLL nobody has. The main page's start path runs against a Wine laid out
// as Debian's with a 32-bit loader this kernel cannot execute, the case of
// this machine kind with wine32 installed; its 64-bit loader counts wineboots.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "game/adapters/ClientRuns.h"
#include "game/adapters/ClientWatch.h"
#include "game/adapters/GameLauncher.h"
#include "game/adapters/WineSetup.h"
#include "platform/ChildProcess.h"
#include "tests/adapters/PeStub.h"
#include "tests/mainpage/MainPageTestSupport.h"
#include "tests/ui/XvfbDisplay.h"
#include "ui/pages/BoxMainScripts.h"
#include "ui/pages/Notice.h"

namespace kzu::ui::mainpage_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kClient = fs::path(KZU_WINCLIENT_DIR) / "kzu-winclient.exe";
const fs::path kBroken = fs::path(KZU_WINCLIENT_DIR) / "kzu-winclient-broken.exe";

// The 64-bit loader is a script that notes every wineboot and hands over.
std::string loaderScript(const fs::path& count) {
  return "#!/bin/sh\n[ \"$1\" = wineboot ] && echo wineboot >> '" + count.string() +
         "'\nexec /usr/lib/wine/wine64 \"$@\"\n";
}

void executable(const fs::path& at, const std::string& text) {
  fs::create_directories(at.parent_path());
  kzu::test::writeText(at, text);
  ::chmod(at.c_str(), 0755);
}

class WineJourney : public MainPageTest {
 protected:
  static void SetUpTestSuite() {
    MainPageTest::SetUpTestSuite();
    display_ = new kzu::ui::test::XvfbDisplay();
    world_ = new kzu::test::Sandbox("wine world 世界");
    const fs::path wine = world_->path() / "wine";
    executable(wine / "bin/wine", "#!/bin/sh\nexec /usr/bin/wine \"$@\"\n");
    std::string elf32(
        "\x7f"
        "ELF\x01\x01\x01",
        7);
    elf32.resize(52, '\0');
    executable(wine / "lib/wine/wine", elf32);
    executable(wine / "lib/wine/wine64", loaderScript(wine / "wineboots"));
    // Read once per process: written before anything asks for it.
    kzu::test::writeText(platform::mainFolder() / "kzu.ini",
                         "[kzu]\nwine=" + (wine / "bin/wine").string() + "\nclient_quick_exit_seconds=2\n");
    unsetenv("WINEPREFIX");
    unsetenv("WINEDEBUG");
    setenv("KZU_WINCLIENT_SECONDS", "4", 1);
  }

  static void TearDownTestSuite() {
    // Wine's server of the box's prefix lingers a few seconds after its last client.
    const fs::path prefix = platform::mainFolder() / "wine";
    kzu::test::runProgram("/usr/lib/wine/wineserver64", {"-k"}, {{"WINEPREFIX", prefix.string()}}, 30s);
    kzu::test::waitUntil([] { return GameInterface::WatchedClients() == 0; }, 30s);
    delete world_;
    delete display_;
  }

  void SetUp() override {
    if (!fs::exists(kClient) || !fs::exists("/usr/lib/wine/wine64") || !display_->ok()) {
      GTEST_SKIP() << "needs 64-bit Wine, the test client and Xvfb";
    }
    MainPageTest::SetUp();
  }

  static fs::path wineboots() { return world_->path() / "wine/wineboots"; }
  static int winebootCount() {
    if (!fs::exists(wineboots())) return 0;
    std::string text = kzu::test::readText(wineboots());
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  // The page with a game of kind 1 (its client starts directly) whose client is `exe`.
  fs::path openGameWith(const fs::path& exe) {
    EXPECT_NE(openWithSetup(), nullptr);
    engine.query(1, 1, gameJson("测试 游戏", "", "http://127.0.0.1:9/c/client.exe", "1"));
    const fs::path client(page->zone().clientPath);
    fs::create_directories(client.parent_path());
    fs::remove(client.parent_path() / "winclient-report.json");
    fs::copy_file(exe, client, fs::copy_options::overwrite_existing);
    return client;
  }

  // The notice the page opened for a start that did not work; empty when none.
  std::string noticeText() {
    auto* notice = dynamic_cast<Notice*>(PageManager::instance().find_page("Notice"));
    return notice ? notice->link().text : std::string();
  }

  static kzu::ui::test::XvfbDisplay* display_;
  static kzu::test::Sandbox* world_;
};
kzu::ui::test::XvfbDisplay* WineJourney::display_ = nullptr;
kzu::test::Sandbox* WineJourney::world_ = nullptr;

std::string windowTitle(const std::string& title) {
  std::string found;
  kzu::test::waitUntil(
      [&] {
        auto search = kzu::test::runProgram("/usr/bin/xdotool", {"search", "--name", "^" + title + "$"}, {}, 10s);
        if (search.exitCode != 0 || search.output.empty()) return false;
        const std::string id = search.output.substr(0, search.output.find('\n'));
        found = kzu::test::runProgram("/usr/bin/xprop", {"-id", id, "_NET_WM_NAME"}, {}, 10s).output;
        return true;
      },
      60s, 300ms);
  return found;
}

struct Report {
  int acp = 0;
  std::vector<std::string> args;
  std::string cwd, folder, face, family, title;
  bool glyphs = false;
};

Report readReport(const fs::path& file) {
  Report r;
  cJSON* json = cJSON_Parse(kzu::test::readText(file).c_str());
  if (json == nullptr) return r;
  auto text = [&](const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(json, key);
    return cJSON_IsString(item) ? std::string(item->valuestring) : std::string();
  };
  const cJSON* acp = cJSON_GetObjectItemCaseSensitive(json, "acp");
  r.acp = cJSON_IsNumber(acp) ? acp->valueint : 0;
  r.cwd = text("cwd");
  r.folder = text("folder");
  r.face = text("face");
  r.family = text("family");
  r.title = text("title");
  r.glyphs = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(json, "glyphs"));
  const cJSON* arg = nullptr;
  cJSON_ArrayForEach(arg, cJSON_GetObjectItemCaseSensitive(json, "args")) {
    r.args.push_back(cJSON_IsString(arg) ? arg->valuestring : "(not text)");
  }
  cJSON_Delete(json);
  return r;
}

TEST_F(WineJourney, TheStartButtonPreparesThePrefixOnceAndTheClientSeesChinese) {
  const fs::path client = openGameWith(kClient);
  const fs::path report = client.parent_path() / "winclient-report.json";
  ASSERT_EQ(winebootCount(), 0);
  const std::size_t mark = scripts().size();
  engine.alert(1, "start-game");
  EXPECT_TRUE(sawScript(boxmain::hintScript(boxmain::kHintPreparingWine, boxmain::kBlue), mark));
  ASSERT_TRUE(pump([] { return BoxMain::running_wine_preparations() == 0; }, 300s));
  ASSERT_TRUE(pump([&] { return fs::exists(report); }, 120s))
      << kzu::test::readText(platform::mainFolder() / "logs/wine-prefix.log");
  EXPECT_EQ(winebootCount(), 1);
  EXPECT_TRUE(GameInterface::IsWinePrefixReady(platform::mainFolder() / "wine"));

  const Report r = readReport(report);
  EXPECT_EQ(r.acp, 936);
  EXPECT_EQ(r.title, "测试窗口");
  EXPECT_EQ(r.cwd, r.folder);
  EXPECT_EQ(r.face, "宋体");
  EXPECT_NE(r.family.find("CJK"), std::string::npos)
      << kzu::test::readText(report) << "\n"
      << kzu::test::readText(platform::mainFolder() / "logs/wine-prefix.log");
  EXPECT_TRUE(r.glyphs);
  EXPECT_NE(windowTitle("测试窗口").find("_NET_WM_NAME(UTF8_STRING) = \"测试窗口\""), std::string::npos);

  // A second start: no wineboot, no preparing hint.
  ASSERT_TRUE(kzu::test::waitUntil([] { return GameInterface::WatchedClients() == 0; }, 60s));
  fs::remove(report);
  const std::size_t again = scripts().size();
  engine.alert(1, "start-game");
  EXPECT_FALSE(sawScript(boxmain::hintScript(boxmain::kHintPreparingWine, boxmain::kBlue), again));
  ASSERT_TRUE(pump([&] { return fs::exists(report); }, 120s));
  EXPECT_EQ(winebootCount(), 1);
  ASSERT_TRUE(kzu::test::waitUntil([] { return GameInterface::WatchedClients() == 0; }, 60s));
  engine.drainPosted();
  EXPECT_EQ(noticeText(), "");  // it ran its seconds and ended well

  auto runs = GameInterface::ClientRuns::box().runs();
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs.back().game, "测试 游戏");
  EXPECT_EQ(runs.back().exitCode, 0);

  // A preparation cut half way leaves no marker: the next start prepares again.
  fs::remove(platform::mainFolder() / "wine/.kzu-prepared");
  fs::remove(report);
  engine.alert(1, "start-game");
  ASSERT_TRUE(pump([] { return BoxMain::running_wine_preparations() == 0; }, 300s));
  ASSERT_TRUE(pump([&] { return fs::exists(report); }, 120s));
  EXPECT_EQ(winebootCount(), 2);
}
// The launcher hands every argument over unchanged (blanks, Chinese, an empty
// one, quotes), in the client's own folder, in the box's prepared prefix.
TEST_F(WineJourney, ArgumentsReachTheClientExactly) {
  const fs::path client = openGameWith(kClient);
  const fs::path report = client.parent_path() / "winclient-report.json";
  const std::vector<std::string> args = {"1|127.0.0.1|7000|玩家 一号", "带 空格", "", "say \"hi\"", "末尾\\"};
  ASSERT_TRUE(GameInterface::LaunchGame(client.string(), args, true));
  ASSERT_TRUE(kzu::test::waitUntil([&] { return fs::exists(report); }, 180s));
  const Report r = readReport(report);
  EXPECT_EQ(r.args, args);
  EXPECT_EQ(r.acp, 936);
  std::string folder = "Z:" + client.parent_path().string();
  std::replace(folder.begin(), folder.end(), '/', '\\');
  EXPECT_EQ(r.cwd, folder);
  ASSERT_TRUE(kzu::test::waitUntil([] { return GameInterface::WatchedClients() == 0; }, 60s));
}

// A client Wine cannot load ends at once: the page shows what happened, the
// last lines of its Wine log (the missing DLL) and where the log is.
TEST_F(WineJourney, AClientThatCannotStartShowsItsLog) {
  const fs::path client = openGameWith(kBroken);
  engine.alert(1, "start-game");
  ASSERT_TRUE(pump([] { return BoxMain::running_wine_preparations() == 0; }, 300s));
  ASSERT_TRUE(pump([&] { return !noticeText().empty(); }, 120s));
  const std::string text = noticeText();
  const fs::path log = platform::mainFolder() / "logs" / "测试 游戏.wine.log";
  for (const std::string& part : {std::string("client.exe"), std::string("退出码"), std::string("kzu_missing.dll"),
                                  "完整日志：" + log.string()}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  EXPECT_NE(kzu::test::readText(log).find("kzu_missing.dll"), std::string::npos);
  EXPECT_TRUE(sawScript(boxmain::hintScript(boxmain::kHintClientEnded, boxmain::kRed)));
  EXPECT_EQ(GameInterface::ClientRuns::box().runs().back().exitCode, 53);  // STATUS_DLL_NOT_FOUND, cut to 8 bits
}

// What the page says, and that nothing starts, when Wine cannot run a client.
TEST_F(WineJourney, ClientsWineCannotRunGetAClearText) {
  const fs::path client = openGameWith(kClient);
  const fs::path command = world_->path() / "wine/bin/wine";
  struct Case {
    const char* what;
    std::function<void()> arrange, restore;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"a 32-bit client",
       [&] { kzu::test::writePeStub(client, kzu::test::kPeI386); },
       [] {},
       {"32 位 Windows 程序", "不能运行 32 位程序"}},
      {"no Wine at all",
       [&] { fs::rename(command, command.string() + ".away"); },
       [&] { fs::rename(command.string() + ".away", command); },
       {"没有找到 Wine", "sudo apt install wine wine64"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageManager::instance().close_page("Notice");
    c.arrange();
    const std::size_t mark = scripts().size();
    const int watched = GameInterface::WatchedClients();
    engine.alert(1, "start-game");
    const std::string text = noticeText();
    c.restore();
    for (const auto& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << text;
    EXPECT_TRUE(sawScript(boxmain::hintScript(boxmain::kHintCannotStart, boxmain::kRed), mark));
    EXPECT_EQ(GameInterface::WatchedClients(), watched);  // nothing started
  }
}

}  // namespace
}  // namespace kzu::ui::mainpage_test
