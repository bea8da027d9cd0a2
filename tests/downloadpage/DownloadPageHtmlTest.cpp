// The download page's HTML in the real engine under an Xvfb display of its own:
// what updateProgress draws, and the failure state of a download that fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>

#include "tests/download/DownloadPeers.h"
#include "tests/ui/EngineHarness.h"
#include "ui/EngineTable.h"
#include "ui/PageManager.h"
#include "platform/Platform.h"
#include "support/Settings.h"
#include "tests/support/TestSupport.h"
#include "ui/pages/ZoneRecord.h"

namespace kzu::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::evaluate;
using test::runUntil;

auto* const environment = test::addEngineEnvironment({
    .sandboxTag = "kzu-dlpage-ui",
    .home = fs::path("主 目录") / "kzu游戏盒子",
    .pages = {},
    .prepare = {},
});

// A PNG of the page, kept in KZU_UI_SNAPSHOT_DIR when set (look at it).
fs::path snapshot(int view, const std::string& name) { return test::snapshot(view, name, fs::temp_directory_path()); }

// What the page shows: status, bar width, figures, failure state.
const char* kShown =
    "[document.getElementById('status').textContent, document.getElementById('bar').style.width,"
    " document.getElementById('bytes').textContent, document.getElementById('percent').textContent,"
    " document.body.classList.contains('failed')].join('|')";
const char* kDetails =
    "document.getElementById('speed').textContent + '|' + document.getElementById('remaining').textContent";

TEST(DownloadPageHtml, ProgressAndTheFailureOfARealDownload) {
  kzu::test::UnusedPort refused;
  ZoneRecord zone;
  zone.clientPath = (platform::mainFolder() / "lander" / "新区 首发_tmp" / "client.exe").string();
  zone.downloadUrl = "http://127.0.0.1:" + std::to_string(refused.port()) + "/client.exe";
  UIStudioExpand* page = PageManager::instance().open_page("DownloadGame", "init", &zone);
  ASSERT_NE(page, nullptr);
  const int view = page->webview;

  // The download fails at once: the page shows it and stays open.
  ASSERT_TRUE(runUntil([&] { return evaluate(view, kShown) == "\"下载失败 请重新再试|0%|0 B / --|0%|true\""; }))
      << evaluate(view, kShown);
  const fs::path failed = snapshot(view, "download-page-failed.png");
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(kzu::test::readText(failed).substr(1, 3), "PNG");
  EXPECT_EQ(PageManager::instance().find_page("DownloadGame"), page);

  // Progress as the page gets it, every half second.
  struct Step {
    const char* call;
    const char* shown;
  };
  const Step steps[] = {
      {"updateProgress(0,1048576,'client')", "正在下载 client|0%|0 B / 1.0 MB|0%|false"},
      {"updateProgress(524288,1048576,'client')", "正在下载 client|50%|512.0 KB / 1.0 MB|50%|false"},
      // More than the total (a server that sends too much) stays at the end.
      {"updateProgress(2097152,1048576,'client')", "正在下载 client|100%|1.0 MB / 1.0 MB|100%|false"},
      // A new start of the same file counts from its bytes again.
      {"updateProgress(1024,1048576,'client')", "正在下载 client|0%|1.0 KB / 1.0 MB|0%|false"},
      {"updateProgress(0,0,'正在启动中')", "正在启动中|0%|1.0 KB / 1.0 MB|0%|false"},
      // A download that continues an earlier one says so.
      {"updateProgress(524288,1048576,'client',true)", "继续下载 client|50%|512.0 KB / 1.0 MB|50%|false"},
      // A client that is no program is refused in the failure state.
      {"updateProgress(-1,-1,'下载的文件不是有效的游戏程序')",
       "下载的文件不是有效的游戏程序|50%|512.0 KB / 1.0 MB|50%|true"},
  };
  bool first = true;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.call);
    UIStudioExpand::run_js(view, step.call);
    EXPECT_EQ(evaluate(view, kShown), std::string("\"") + step.shown + "\"");
    // The first call cannot know a speed yet: the page says it is coming.
    if (std::exchange(first, false)) {
      EXPECT_EQ(evaluate(view, kDetails), "\"速度 计算中…|剩余时间 计算中…\"");
    }
    // Speed and time left are never negative.
    const std::string details = evaluate(view, kDetails);
    EXPECT_FALSE(std::regex_search(details, std::regex("-[0-9]"))) << details;
  }
  // The speed cap, when the player set one.
  const char* kLimit = "document.getElementById('limit').textContent";
  EXPECT_EQ(evaluate(view, kLimit), "\"\"");
  UIStudioExpand::run_js(view, "showLimit(2048)");
  EXPECT_EQ(evaluate(view, kLimit), "\"限速 2.0 MB/s\"");
  UIStudioExpand::run_js(view, "updateProgress(786432,1048576,'client',true)");
  ASSERT_EQ(evaluate(view, "document.getElementById('percent').textContent"), "\"75%\"");
  runUntil([] { return false; }, 400ms);  // the bar's short transition
  const fs::path progress = snapshot(view, "download-page-progress.png");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(kzu::test::readText(progress).substr(1, 3), "PNG");

  // A failure after some progress: the bar stays where it got to.
  UIStudioExpand::run_js(view, "updateProgress(-1,-1,'下载失败 请重新再试')");
  EXPECT_EQ(evaluate(view, kShown), "\"下载失败 请重新再试|75%|768.0 KB / 1.0 MB|75%|true\"");
  EXPECT_EQ(evaluate(view, "document.getElementById('close-button').textContent"), "\"关闭\"");
  runUntil([] { return false; }, 400ms);
  EXPECT_FALSE(snapshot(view, "download-page-failed-late.png").empty());
}

}  // namespace
}  // namespace kzu::ui
