// The built kzu in a temp main folder: the box unpacks its engine module,
// shows the main page and is driven through its automation switch.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/TestSupport.h"
#include "tests/ui/XvfbDisplay.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kzu::test::readText;

class BoxWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const kzu::test::BoxFolders folders(box.path(), "kzu游戏盒子");
    home = folders.home;
    automation = folders.automation;
    fs::create_directories(home);
    fs::copy_file(kzu::test::builtBinary("tests/ui/kzu-under-test"), home / "kzu");
    env = folders.automatedEnvironment();
  }

  // Drops a command for the box and waits for its result.
  std::string command(const std::string& text) { return kzu::test::automationCommand(automation, commands, text, 20s); }

  kzu::test::Sandbox box{"kzu-ui-box"};
  fs::path home, automation;
  std::map<std::string, std::string> env;
  int commands = 0;
};

TEST_F(BoxWindow, ShowsTheMainPageAndEndsWhenItCloses) {
  kzu::ui::test::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  env["DISPLAY"] = display.display();
  kzu::test::RunResult run;
  // Left by an older box: a first launch unpacks the module of this one.
  kzu::test::writeText(home / "libkzuview.so", "not a library");
  std::thread boxRun([&] { run = kzu::test::runProgram(home / "kzu", {}, env, 90s); });

  bool ready = kzu::test::waitUntil(
      [&] { return readText(automation / "events.log").find("document-ready BoxMain") != std::string::npos; }, 40s);
  if (ready) {
    EXPECT_GT(fs::file_size(home / "libkzuview.so"), 1000u);
    EXPECT_TRUE(fs::exists(home / "box.res"));
    EXPECT_EQ(command("js BoxMain document.getElementById('version-text').textContent"), "\"版本号:v 1.6\"");
    // A code the main page does not know is answered.
    command("js BoxMain mbQuery(77, 'x', function (c, t) { document.title = c + ' ' + t; }); 0");
    EXPECT_TRUE(kzu::test::waitUntil(
        [&] { return command("js BoxMain document.title") == "\"77 Unknown message type\""; }, 10s));
    // Styles and the script came through the archive.
    EXPECT_EQ(command("js BoxMain typeof window.showOverlay"), "\"function\"");

    const char* keep = std::getenv("KZU_UI_SNAPSHOT_DIR");
    const fs::path png = (keep != nullptr ? fs::path(keep) : box.path()) / "ui-box-main.png";
    EXPECT_EQ(command("snapshot BoxMain " + png.string()), "ok");
    EXPECT_EQ(readText(png).substr(1, 3), "PNG");
    command("js BoxMain alert('close'); 0");
  } else {
    command("quit");
  }
  boxRun.join();
  ASSERT_TRUE(ready) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST_F(BoxWindow, WithoutADisplayTheBoxSaysSoAndEnds) {
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  auto run = kzu::test::runProgram(home / "kzu", {}, env, 60s);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("无法显示界面"), std::string::npos) << run.output;
}

}  // namespace

TEST_F(BoxWindow, AModuleLackingAFunctionTheBoxCallsIsRefusedWithoutACrash) {
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  // A first start installs the box's own module and records the launch (and
  // finds no display); the next one is an ordinary start with another module.
  ASSERT_EQ(kzu::test::runProgram(home / "kzu", {}, env, 60s).exitCode, 0);
  fs::copy_file(kzu::test::builtBinary("tests/ui/libkzuview_lacking.so"), home / "liblacking.so");
  kzu::test::writeText(home / "kzu.ini", "[kzu]\nengine_module=liblacking.so\n");
  auto run = kzu::test::runProgram(home / "kzu", {}, env, 60s);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("无法显示界面"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("mbCreateWebCustomWindow"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("kzuSenderIsLocal"), std::string::npos) << run.output;
}
