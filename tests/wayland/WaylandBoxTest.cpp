// The built kzu natively on a real Wayland desktop (sway, headless, every
// window floating as on GNOME or KDE): its windows as the compositor shows
// them, through output scale changes, raised dialogs and a second start.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "tests/support/TestSupport.h"
#include "tests/wayland/SwayCompositor.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kzu::test::readText;
using kzu::wayland::test::Picture;
using kzu::wayland::test::SwayCompositor;
using kzu::wayland::test::SwayWindow;

constexpr char kMainTitle[] = "kzu游戏盒子";

// One desktop and one box for every case of this program.
struct Desktop {
  kzu::test::Sandbox box{"kzu-wayland"};
  kzu::test::BoxFolders folders{box.path(), fs::path("主 文件夹") / "kzu游戏盒子"};
  const fs::path& home = folders.home;
  const fs::path& automation = folders.automation;
  std::map<std::string, std::string> env;
  SwayCompositor sway;
  std::thread boxRun;
  kzu::test::RunResult run;
  int commands = 0;
  bool ready = false;

  Desktop() {
    if (!sway.failure().empty()) return;
    fs::create_directories(home);
    fs::copy_file(kzu::test::builtBinary("tests/wayland/kzu-under-test"), home / "kzu");
    env = folders.automatedEnvironment();
    env["WAYLAND_DISPLAY"] = sway.socket();
    env["GDK_BACKEND"] = "wayland";
    env["DISPLAY"] = "";
    boxRun = std::thread([this] { run = kzu::test::runProgram(home / "kzu", {}, env, 200s); });
    ready = kzu::test::waitUntil(
        [&] {
          return readText(automation / "events.log").find("document-ready BoxMain") != std::string::npos &&
                 sway.window(kMainTitle).has_value();
        },
        60s, 100ms);
  }

  ~Desktop() {
    if (boxRun.joinable()) {
      command("quit");
      boxRun.join();
    }
  }

  // Drops a command for the box and waits for its answer.
  std::string command(const std::string& text) { return kzu::test::automationCommand(automation, commands, text, 20s); }

  SwayWindow main() { return sway.window(kMainTitle).value_or(SwayWindow{}); }
};

Desktop* desktop = nullptr;

class WaylandBox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop = new Desktop(); }
  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
  }
  void SetUp() override {
    if (desktop->sway.failure().find("no ordinary user") != std::string::npos) GTEST_SKIP() << desktop->sway.failure();
    ASSERT_EQ(desktop->sway.failure(), "");
    ASSERT_TRUE(desktop->ready) << desktop->run.output;
  }
  SwayCompositor& sway() { return desktop->sway; }

  // Keeps a compositor screenshot where the developer asked for them.
  static void keep(const Picture& picture, const std::string& name) {
    const char* folder = std::getenv("KZU_UI_SNAPSHOT_DIR");
    if (folder == nullptr) return;
    std::ofstream out(fs::path(folder) / (name + ".ppm"), std::ios::binary);
    out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
  }
};

// Changing the output scale (another monitor, the display settings) must not
// leave the page blank until the pointer passes over it: after each change the
// compositor shows the page as before.
TEST_F(WaylandBox, ThePageIsDrawnAfterEveryScaleChange) {
  const SwayWindow main = desktop->main();
  EXPECT_EQ(main.appId, "kzu");
  // Where the output still holds the whole window at scale 2.
  ASSERT_TRUE(sway().message({"[con_id=" + std::to_string(main.id) + "]", "move", "position", "0", "0"}));
  std::optional<Picture> reference, shot;
  // The page is settled once two screenshots in a row agree.
  ASSERT_TRUE(kzu::test::waitUntil(
      [&] {
        shot = sway().screenshot(desktop->main().rect);
        const bool settled = shot && reference && kzu::wayland::test::likeness(*shot, *reference) > 0.99;
        reference = shot;
        return settled;
      },
      30s, 300ms));
  keep(*reference, "wayland-main-before");

  int blank = 0;
  for (int change = 1; change <= 10; ++change) {
    const double scale = change % 2 == 1 ? 2 : 1;
    ASSERT_TRUE(sway().setScale(scale));
    double alike = 0;
    // Drawn again at once; a page left blank stays so for good.
    kzu::test::waitUntil(
        [&] {
          shot = sway().screenshot(desktop->main().rect);
          alike = shot ? kzu::wayland::test::likeness(*shot, *reference) : 0;
          return alike > 0.9;
        },
        5s, 100ms);
    if (alike <= 0.9) ++blank;
    if (shot) keep(*shot, "wayland-main-scale-" + std::to_string(change));
    EXPECT_GT(alike, 0.9) << "change " << change << " to scale " << scale;
  }
  EXPECT_EQ(blank, 0);
  ASSERT_TRUE(sway().setScale(1));
}

// Dialogs carry their page's title and stay with the main window: raised over
// an open dialog, the main window (which takes no input meanwhile) never stays
// on top of it.
TEST_F(WaylandBox, DialogsCarryTheirTitlesAndComeBackOverTheMainWindow) {
  struct Case {
    const char* command;
    const char* page;
    const char* title;
  };
  for (const Case& c : {Case{"forgot-pwd", "GetPass", "找回密码"}, Case{"change-pwd", "ChagePass", "修改密码"}}) {
    SCOPED_TRACE(c.title);
    desktop->command(std::string("js BoxMain alert('") + c.command + "'); 0");
    std::optional<SwayWindow> dialog;
    ASSERT_TRUE(kzu::test::waitUntil([&] { return (dialog = sway().window(c.title)).has_value(); }, 20s, 100ms));
    EXPECT_EQ(dialog->appId, "kzu");
    EXPECT_NE(dialog->id, desktop->main().id);

    ASSERT_TRUE(sway().message({"[con_id=" + std::to_string(desktop->main().id) + "]", "focus"}));
    const auto raised = std::chrono::steady_clock::now();
    const bool back = kzu::test::waitUntil(
        [&] {
          const auto shown = sway().window(c.title);
          return shown && shown->focused && shown->stackIndex > desktop->main().stackIndex;
        },
        5s, 20ms);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - raised);
    EXPECT_TRUE(back) << "the main window stayed over its dialog";
    RecordProperty(std::string("dialog_back_ms_") + c.page, static_cast<int>(took.count()));
    if (auto shot = sway().screenshot(desktop->main().rect)) keep(*shot, std::string("wayland-dialog-") + c.page);

    desktop->command(std::string("js ") + c.page + " alert('close'); 0");
    EXPECT_TRUE(kzu::test::waitUntil([&] { return !sway().window(c.title).has_value(); }, 20s, 100ms));
  }
  EXPECT_EQ(desktop->main().title, kMainTitle);
}

// Started again while another program has the focus, the box hands over to
// the running one, whose window comes forward.
TEST_F(WaylandBox, ASecondStartBringsTheRunningBoxForward) {
  const std::string other = "另一个程序";
  pid_t helper = ::fork();
  if (helper == 0) {
    ::setenv("WAYLAND_DISPLAY", sway().socket().c_str(), 1);
    ::setenv("GDK_BACKEND", "wayland", 1);
    ::setenv("XDG_RUNTIME_DIR", (desktop->box / "run").c_str(), 1);
    const std::string exe = kzu::test::builtBinary("tests/wayland/wayland_other_window").string();
    ::execl(exe.c_str(), exe.c_str(), other.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(helper, 0);
  struct EndHelper {
    pid_t pid;
    ~EndHelper() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } endHelper{helper};
  ASSERT_TRUE(kzu::test::waitUntil(
      [&] {
        auto window = sway().window(other);
        return window && window->focused;
      },
      20s, 50ms));
  EXPECT_FALSE(desktop->main().focused);

  auto second = kzu::test::runProgram(desktop->home / "kzu", {}, desktop->env, 60s);
  EXPECT_EQ(second.exitCode, 0) << second.output;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(kzu::test::waitUntil([&] { return desktop->main().focused; }, 5s, 20ms));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  RecordProperty("box_forward_ms", static_cast<int>(took.count()));
}

}  // namespace
