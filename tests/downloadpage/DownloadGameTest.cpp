// The download page against the fake engine (the test plays the UI thread)
// with real download servers on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "download/ClientCheck.h"
#include "download/Downloader.h"
#include "download/IndexFile.h"
#include "ui/pages/DownloadGame.h"
#include "tests/download/DownloadPeers.h"
#include "tests/ui/FakeEngine.h"
#include "tests/downloadpage/MainPageStandIn.h"
#include "ui/PageManager.h"
#include "platform/Platform.h"
#include "tests/support/TestSupport.h"
#include "ui/pages/ZoneRecord.h"

namespace kzu::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FakeEngine;
using test::MainPageStandIn;

const std::string kStarting = "updateProgress(0,0,'正在启动中')";
const std::string kFailed = "updateProgress(-1,-1,'下载失败 请重新再试')";
const std::string kDeleteFailed = "updateProgress(0,0,'文件删除失败 请检查文件占用')";

// A pattern file that is a program: a Windows one (MZ and a PE header) for
// names ending in .exe, else a script.
void writeProgram(const fs::path& path, std::int64_t size) {
  kzu::test::writePatternFile(path, size);
  std::string head;
  if (path.extension() == ".exe" || path.extension() == ".EXE") {
    head.assign(0x84, '\0');
    head[0] = 'M';
    head[1] = 'Z';
    head[0x3c] = static_cast<char>(0x80);
    head.replace(0x80, 4, std::string("PE\0\0", 4));
  } else {
    head = "#!/bin/sh\n";
  }
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.write(head.data(), static_cast<std::streamsize>(head.size()));
}

class DownloadPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A main folder whose path has blanks and Chinese, fixed before anyone asks for it.
    static kzu::test::Sandbox box{"kzu-dlpage"};
    const fs::path home = box.path() / "主 目录" / "kzu游戏盒子";
    fs::create_directories(home);
    setenv("KZU_HOME", home.c_str(), 1);
  }
  void SetUp() override {
    fs::remove_all(platform::mainFolder() / "lander");
    target = platform::mainFolder() / "lander" / "新区 首发_tmp" / "client.exe";
    main = static_cast<MainPageStandIn*>(pages.open_page("BoxMain"));
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(main->webview, MAIN_WEBVIEW);
  }
  void TearDown() override { pages.close_all(); }

  UIStudioExpand* openDownload(const std::string& url, const fs::path& client, const std::string& sha256 = {}) {
    ZoneRecord zone;
    zone.flag = 0;
    zone.clientPath = client.string();
    zone.downloadUrl = url;
    zone.clientSha256 = sha256;
    return pages.open_page("DownloadGame", "init", &zone);
  }
  UIStudioExpand* openDownload(const std::string& url) { return openDownload(url, target); }

  std::vector<std::string> scriptsOf(int view) const {
    std::vector<std::string> out;
    for (const auto& [v, script] : fake.scripts)
      if (v == view) out.push_back(script);
    return out;
  }
  bool hasScript(int view, const std::string& script) const {
    auto all = scriptsOf(view);
    return std::find(all.begin(), all.end(), script) != all.end();
  }
  int startGameMessages() const {
    int n = 0;
    for (const auto& m : main->messages) n += m.name == "startGame" ? 1 : 0;
    return n;
  }
  std::size_t pendingPosts() {
    std::lock_guard<std::mutex> lock(fake.postedLock);
    return fake.posted.size();
  }
  // Plays the UI thread until `condition` holds.
  bool pump(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s) {
    return kzu::test::waitUntil(
        [&] {
          fake.drainPosted();
          return condition();
        },
        timeout);
  }

  kzu::test::Sandbox work{"kzu-dlpage-srv"};
  FakeEngine fake;
  PageManager& pages = PageManager::instance();
  MainPageStandIn* main = nullptr;
  fs::path target;
};

TEST(DownloadGameText, ProgressScriptsCarryTheFileStemEscaped) {
  struct Row {
    const char* path;
    const char* stem;
  };
  constexpr Row rows[] = {{"/m/lander/x_tmp/client.exe", "client"}, {"/m/lander/x_tmp/game.tar.gz", "game.tar"},
                          {"/m/lander/x_tmp/noext", "noext"},       {"/m/lander/v1.2/client", "client"},
                          {"/m/lander/x_tmp/.hidden", ".hidden"},   {"C:\\kzu\\lander\\传奇.exe", "传奇"}};
  for (const Row& row : rows) EXPECT_EQ(DownloadGame::file_stem(row.path), row.stem) << row.path;
  EXPECT_EQ(DownloadGame::progress_script(5, 10, "client"), "updateProgress(5,10,'client')");
  // A file name never ends the literal or the script.
  EXPECT_EQ(DownloadGame::progress_script(1, 2, "it's</script>\\"),
            "updateProgress(1,2,'it\\'s\\x3c/script\\x3e\\\\')");
}

TEST_F(DownloadPage, ADownloadedClientStartsTheGameAndClosesThePage) {
  fs::create_directories(work.path() / "files");
  // Just over 15 MiB: the server's ranges split it into two slices.
  writeProgram(work.path() / "files" / "client.exe", 15728641);
  kzu::test::DlServer server(work.path() / "files");
  // What an earlier download left behind goes first.
  fs::create_directories(target.parent_path());
  for (const char* suffix : {"", ".efdindex", ".kzudl"}) kzu::test::writeText(target.string() + suffix, "old");

  UIStudioExpand* page = openDownload(server.url("/files/client.exe"));
  ASSERT_NE(page, nullptr);
  const int view = page->webview;

  fake.documentReady(view);
  ASSERT_TRUE(pump([&] { return startGameMessages() > 0; })) << testing::PrintToString(scriptsOf(view));
  EXPECT_EQ(kzu::test::sha256OfFile(target), kzu::test::sha256OfFile(work.path() / "files" / "client.exe"));
  EXPECT_FALSE(fs::exists(target.string() + ".efdindex"));
  EXPECT_FALSE(fs::exists(target.string() + ".kzudl"));
  EXPECT_EQ(scriptsOf(view).back(), kStarting);
  EXPECT_FALSE(hasScript(view, kFailed));
  ASSERT_EQ(main->messages.back().name, "startGame");
  EXPECT_EQ(main->messages.back().data, nullptr);
  ASSERT_EQ(fake.messages.size(), 1u);  // the page closes itself
  EXPECT_EQ(fake.messages[0].window, page->window());
  EXPECT_EQ(fake.messages[0].msg, KZU_WM_CLOSE);

  // The engine closes the window: the page goes and gives the main page back.
  EXPECT_TRUE(fake.closeWindow(view));
  EXPECT_EQ(pages.find_page("DownloadGame"), nullptr);
  EXPECT_TRUE(hasScript(MAIN_WEBVIEW, "window.showOverlay(false);"));
  EXPECT_EQ(startGameMessages(), 1);
}

TEST_F(DownloadPage, ADownloadedNativeClientCanRunAWindowsOneIsLeftAsItCame) {
  fs::create_directories(work.path() / "files");
  kzu::test::DlServer server(work.path() / "files");
  struct Row {
    const char* name;
    bool runnable;
  };
  for (const Row row : {Row{"client", true}, Row{"Client.EXE", false}}) {
    SCOPED_TRACE(row.name);
    writeProgram(work.path() / "files" / row.name, 65536);
    const fs::path client = platform::mainFolder() / "lander" / "native_tmp" / row.name;
    const int before = startGameMessages();
    UIStudioExpand* page = openDownload(server.url(std::string("/files/") + row.name), client);
    ASSERT_NE(page, nullptr);
    fake.documentReady(page->webview);
    ASSERT_TRUE(pump([&] { return startGameMessages() > before; })) << testing::PrintToString(scriptsOf(page->webview));
    const fs::perms mode = fs::status(client).permissions();
    EXPECT_EQ((mode & fs::perms::owner_exec) != fs::perms::none, row.runnable);
    // Execution is given only to those who may read it.
    EXPECT_EQ((mode & fs::perms::others_exec) != fs::perms::none,
              row.runnable && (mode & fs::perms::others_read) != fs::perms::none);
    pages.close_all();
    main = static_cast<MainPageStandIn*>(pages.open_page("BoxMain"));
    ASSERT_NE(main, nullptr);
  }
}

TEST_F(DownloadPage, ProgressShowsTheBytesAndTheFileNameWithoutItsExtension) {
  fs::create_directories(work.path() / "files");
  const std::int64_t size = 1 << 20;
  writeProgram(work.path() / "files" / "client.exe", size);
  // About two seconds at this rate: progress comes every half second.
  kzu::test::Nginx nginx(work.path() / "nginx", work.path() / "files", 512 * 1024);
  UIStudioExpand* page = openDownload(nginx.url("/slow/client.exe"));
  ASSERT_NE(page, nullptr);
  const int view = page->webview;
  fake.documentReady(view);
  ASSERT_TRUE(pump([&] { return startGameMessages() > 0; })) << testing::PrintToString(scriptsOf(view));

  const std::regex progress(R"(updateProgress\((\d+),(\d+),'client'\))");
  std::int64_t last = -1;
  int calls = 0;
  for (const std::string& script : scriptsOf(view)) {
    std::smatch m;
    if (script == kStarting) continue;
    ASSERT_TRUE(std::regex_match(script, m, progress)) << script;
    const std::int64_t downloaded = std::stoll(m[1]);
    EXPECT_EQ(std::stoll(m[2]), size);
    EXPECT_GE(downloaded, last);
    EXPECT_LE(downloaded, size);
    last = downloaded;
    ++calls;
  }
  EXPECT_GE(calls, 1);
}

TEST_F(DownloadPage, AFailedDownloadShowsTheFailureAndStaysOpen) {
  kzu::test::UnusedPort refused;
  UIStudioExpand* page = openDownload("http://127.0.0.1:" + std::to_string(refused.port()) + "/client.exe");
  ASSERT_NE(page, nullptr);
  fake.documentReady(page->webview);
  ASSERT_TRUE(pump([&] { return hasScript(page->webview, kFailed); }));
  EXPECT_EQ(scriptsOf(page->webview), std::vector<std::string>{kFailed});
  EXPECT_EQ(startGameMessages(), 0);
  EXPECT_TRUE(fake.messages.empty());
  EXPECT_EQ(pages.find_page("DownloadGame"), page);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(DownloadPage, NothingReachesAPageThatHasClosed) {
  fs::create_directories(work.path() / "files");
  kzu::test::writePatternFile(work.path() / "files" / "client.exe", 4 << 20);
  kzu::test::Nginx nginx(work.path() / "nginx", work.path() / "files", 256 * 1024);
  UIStudioExpand* page = openDownload(nginx.url("/slow/client.exe"));
  ASSERT_NE(page, nullptr);
  const int view = page->webview;
  fake.documentReady(view);
  // Progress is on its way to the UI thread, which has not taken it yet.
  ASSERT_TRUE(kzu::test::waitUntil([&] { return pendingPosts() > 0; }, 30s));

  // The player closes the page; the stopped download reports on its way out,
  // on its own thread after the page has gone.
  ASSERT_TRUE(fake.closeWindow(view));
  ASSERT_TRUE(dl::Downloader::waitForLetGo(30s));
  EXPECT_GT(pendingPosts(), 1u);
  // A new page of the same name is open when the old page's reports arrive.
  UIStudioExpand* next = openDownload("http://127.0.0.1:1/unused");
  ASSERT_NE(next, nullptr);
  const auto before = fake.scripts;
  EXPECT_GT(fake.drainPosted(), 1);
  EXPECT_EQ(fake.scripts, before);
  EXPECT_EQ(startGameMessages(), 0);
  EXPECT_TRUE(fake.messages.empty());
}

TEST_F(DownloadPage, AFileThatStaysInPlaceIsNeitherDownloadedNorTouched) {
  kzu::test::UnusedPort refused;
  const std::string url = "http://127.0.0.1:" + std::to_string(refused.port()) + "/client.exe";
  // Not even root can delete a folder that holds a file.
  fs::create_directories(target / "in use");
  kzu::test::writeText(target / "in use" / "data", "x");
  // Only game clients under lander/ are the page's to delete.
  const fs::path outside = platform::mainFolder() / "config.ini.keep";
  kzu::test::writeText(outside, "keep");
  struct Case {
    fs::path client;
    std::string shown;
  };
  for (const Case& c : {Case{target, kDeleteFailed}, Case{outside, kFailed}}) {
    SCOPED_TRACE(c.client.string());
    UIStudioExpand* page = openDownload(url, c.client);
    ASSERT_NE(page, nullptr);
    fake.documentReady(page->webview);
    EXPECT_EQ(scriptsOf(page->webview), std::vector<std::string>{c.shown});
    // A download that started would report its failure within moments.
    EXPECT_FALSE(pump([&] { return scriptsOf(page->webview).size() > 1; }, 1500ms));
    EXPECT_TRUE(fs::exists(c.client));
    EXPECT_FALSE(fs::exists(c.client.string() + ".efdindex"));
    pages.close_page("DownloadGame");
  }
  EXPECT_EQ(kzu::test::readText(outside), "keep");
}

TEST_F(DownloadPage, ADownloadClosedPartWayContinuesWhenThePageOpensAgain) {
  fs::create_directories(work.path() / "files");
  const std::int64_t size = 3 << 20;
  writeProgram(work.path() / "files" / "client.exe", size);
  // About three seconds for the whole file, paced evenly: little is on its way
  // when the page closes.
  kzu::test::DlServer server(work.path() / "files");
  const std::string url = server.url("/paced/1048576/client.exe");
  const std::regex progress(R"(updateProgress\((\d+),(\d+),'client'(,true)?\))");
  auto downloadedOf = [&](const std::string& script, bool* resumed = nullptr) -> std::int64_t {
    std::smatch m;
    if (!std::regex_match(script, m, progress)) return -1;
    if (resumed != nullptr) *resumed = m[3].matched;
    return std::stoll(m[1]);
  };

  UIStudioExpand* page = openDownload(url);
  ASSERT_NE(page, nullptr);
  int view = page->webview;
  fake.documentReady(view);
  ASSERT_TRUE(pump([&] {
    const auto all = scriptsOf(view);
    return !all.empty() && downloadedOf(all.back()) > 512 * 1024;
  }));
  // The player closes the page: the box is back at once, the download stops on its own.
  const auto closing = std::chrono::steady_clock::now();
  ASSERT_TRUE(fake.closeWindow(view));
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s);
  ASSERT_TRUE(dl::Downloader::waitForLetGo(30s));
  ASSERT_TRUE(fs::exists(target.string() + ".efdindex"));
  EXPECT_FALSE(fs::exists(target));

  page = openDownload(url);
  ASSERT_NE(page, nullptr);
  view = page->webview;
  fake.documentReady(view);
  // The first line already says it continues, with the bytes that are there.
  const auto first = scriptsOf(view);
  ASSERT_FALSE(first.empty());
  bool resumed = false;
  EXPECT_GT(downloadedOf(first.front(), &resumed), 512 * 1024) << first.front();
  EXPECT_TRUE(resumed) << first.front();
  ASSERT_TRUE(pump([&] { return startGameMessages() > 0; })) << testing::PrintToString(scriptsOf(view));
  EXPECT_EQ(kzu::test::sha256OfFile(target), kzu::test::sha256OfFile(work.path() / "files" / "client.exe"));
  for (const std::string& script : scriptsOf(view)) {
    if (script == kStarting) continue;
    EXPECT_GE(downloadedOf(script, &resumed), 0) << script;
    EXPECT_TRUE(resumed) << script;
  }
  // Both opens together fetched the file about once.
  const std::string stats = server.stats();
  const auto sent = std::atoll(stats.c_str() + stats.find("bytes=") + 6);
  EXPECT_LE(sent, size + size / 10) << stats;
}

TEST_F(DownloadPage, LeftoversOfAnotherAddressGoAndTheDownloadStartsAnew) {
  fs::create_directories(work.path() / "files");
  writeProgram(work.path() / "files" / "client.exe", 65536);
  kzu::test::DlServer server(work.path() / "files");
  fs::create_directories(target.parent_path());
  ASSERT_TRUE(
      dl::writeIndex(target.string() + ".efdindex", "http://127.0.0.1:1/old.exe", 65536, {{0, 65535, 1000, 0}}));
  kzu::test::writeText(target.string() + ".part0", std::string(1000, '#'));
  UIStudioExpand* page = openDownload(server.url("/files/client.exe"));
  ASSERT_NE(page, nullptr);
  fake.documentReady(page->webview);
  ASSERT_TRUE(pump([&] { return startGameMessages() > 0; })) << testing::PrintToString(scriptsOf(page->webview));
  EXPECT_EQ(kzu::test::sha256OfFile(target), kzu::test::sha256OfFile(work.path() / "files" / "client.exe"));
  for (const std::string& script : scriptsOf(page->webview)) EXPECT_EQ(script.find(",true)"), std::string::npos);
  EXPECT_FALSE(fs::exists(target.string() + ".part0"));
}

TEST_F(DownloadPage, OnlyAProgramOfTheRightHashIsStarted) {
  fs::create_directories(work.path() / "files");
  kzu::test::DlServer server(work.path() / "files");
  writeProgram(work.path() / "files" / "good.exe", 300000);
  kzu::test::writeText(work.path() / "files" / "error.exe",
                       "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>");
  const std::string good = kzu::test::sha256OfFile(work.path() / "files" / "good.exe");
  const std::string notAProgram = "updateProgress(-1,-1,'下载的文件不是有效的游戏程序')";
  const std::string mismatch = "updateProgress(-1,-1,'文件校验失败，请重新下载')";
  struct Case {
    const char* name;
    const char* file;
    std::string sha;
    std::string shown;  // the last script
    bool started;
  };
  const Case cases[] = {
      {"an error page served with 200", "error.exe", "", notAProgram, false},
      {"an error page where a hash is named", "error.exe", good, mismatch, false},
      {"a swapped file", "good.exe", std::string(64, '0'), mismatch, false},
      {"the right file", "good.exe", good, kStarting, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path client = platform::mainFolder() / "lander" / "check_tmp" / "client";
    const int before = startGameMessages();
    UIStudioExpand* page = openDownload(server.url(std::string("/files/") + c.file), client, c.sha);
    ASSERT_NE(page, nullptr);
    const int view = page->webview;
    fake.documentReady(view);
    ASSERT_TRUE(pump([&] { return !scriptsOf(view).empty() && scriptsOf(view).back() == c.shown; }))
        << testing::PrintToString(scriptsOf(view));
    EXPECT_EQ(startGameMessages() > before, c.started);
    EXPECT_EQ(fs::exists(client), c.started);
    // A checked client is remembered, so the main page starts it without hashing again.
    EXPECT_EQ(!c.sha.empty() && c.started && dl::verifiedBefore(client.string(), c.sha), !c.sha.empty() && c.started);
    pages.close_all();
    main = static_cast<MainPageStandIn*>(pages.open_page("BoxMain"));
    ASSERT_NE(main, nullptr);
  }
}

TEST_F(DownloadPage, AClientThatIsThereIsCheckedNotFetched) {
  // The main page opens the page for a client whose hash it has not seen checked.
  kzu::test::UnusedPort refused;
  fs::create_directories(target.parent_path());
  writeProgram(target, 100000);
  const std::string sha = kzu::test::sha256OfFile(target);
  UIStudioExpand* page =
      openDownload("http://127.0.0.1:" + std::to_string(refused.port()) + "/client.exe", target, sha);
  ASSERT_NE(page, nullptr);
  fake.documentReady(page->webview);
  ASSERT_TRUE(pump([&] { return startGameMessages() > 0; })) << testing::PrintToString(scriptsOf(page->webview));
  EXPECT_EQ(scriptsOf(page->webview), (std::vector<std::string>{"updateProgress(0,0,'正在校验文件')", kStarting}));
  EXPECT_TRUE(dl::verifiedBefore(target.string(), sha));
}

TEST_F(DownloadPage, ClosingThePageWhileTheServerIsSilentReturnsAtOnce) {
  fs::create_directories(work.path() / "files");
  kzu::test::DlServer server(work.path() / "files");
  UIStudioExpand* page = openDownload(server.url("/slow?ms=60000"));
  ASSERT_NE(page, nullptr);
  fake.documentReady(page->webview);
  // Time for the request to reach the server; a sooner close is no harder.
  std::this_thread::sleep_for(300ms);
  const auto closing = std::chrono::steady_clock::now();
  ASSERT_TRUE(fake.closeWindow(page->webview));
  // The upper bound is wide for a loaded machine; the benchmark prints the figure.
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s);
  EXPECT_TRUE(dl::Downloader::waitForLetGo(10s));
}

}  // namespace
}  // namespace kzu::ui
