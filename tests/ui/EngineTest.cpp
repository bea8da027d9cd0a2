// The page framework on the real engine module under Xvfb: pages from an
// archive, queries, alerts, scripts, resources through the hook.
#include <gtest/gtest.h>

#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "ui/BoxMainFunction.h"
#include "support/BoxPaths.h"
#include "tests/ui/EngineHarness.h"
#include "ui/EngineTable.h"
#include "ui/PageManager.h"
#include "platform/Platform.h"
#include "res/ResourceContext.h"
#include "support/Settings.h"
#include "tests/support/TestSupport.h"

namespace kzu::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Query {
  int code;
  std::string text;
  std::thread::id thread;
  bool local;  // sender_is_local() during the query
};

// A page that records what its document does; opened with its address as
// init argument. Code 42 is answered with "收到 " and the text.
struct UiTestPage : UIStudioExpand {
  std::vector<Query> queries;
  std::vector<std::string> alerts;
  std::vector<bool> alertsLocal;             // sender_is_local() during each alert
  std::vector<std::int64_t> windowMessages;  // lParam of message 0x400
  bool keepOnClose = false;                  // take KZU_WM_CLOSE in the hook
  bool init(void* arg) override {
    if (!create_window(static_cast<const char*>(arg), 480, 320)) return false;
    hook_window();
    return true;
  }
  void onAlert(const char* text) override {
    alerts.emplace_back(text);
    alertsLocal.push_back(sender_is_local());
  }
  bool onWindowMessage(unsigned msg, std::uint64_t, std::int64_t lParam, std::int64_t* result) override {
    if (msg != 0x400 && !(msg == KZU_WM_CLOSE && keepOnClose)) return false;
    if (msg == 0x400) windowMessages.push_back(lParam);
    *result = 0;
    return true;  // a close taken here keeps the window
  }
  void onJsQueryCallback(mbJsExecState, std::int64_t queryId, int code, const char* request) override {
    queries.push_back({code, request, std::this_thread::get_id(), sender_is_local()});
    if (code == 42) engine().mbResponseQuery(webview, queryId, code, (std::string("收到 ") + request).c_str());
  }
};
PageRegistration<UiTestPage> testRegistration("UiTestPage");

// A child page with the shared "close" rule.
struct UiChildPage : UiTestPage {
  void onAlert(const char* text) override {
    UiTestPage::onAlert(text);
    close_rule(text);
  }
};
PageRegistration<UiChildPage> childRegistration("UiChildPage");

const char* kQueryPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head>
<body style="font-size:28px">问答测试 kzu游戏盒子
<script>mbQuery(42, '你好 world', function (code, text) { alert('answer ' + code + ' ' + text); });</script>
</body></html>)";

const char* kAssetsPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="css/test.css"><script src="js/test.js"></script></head>
<body><img src="images/dot.png">
<script>
window.addEventListener('load', function () {
  var names = ['css/test.css', 'js/test.js', 'images/dot.png', 'assets.html'];
  Promise.all(names.map(function (n) { return fetch(n).then(function (r) { return r.headers.get('content-type'); }); }))
    .then(function (types) { return types; }, function (e) { return ['fetch failed: ' + e]; })
    .then(function (types) {
      mbQuery(5, JSON.stringify({ types: types, color: getComputedStyle(document.body).color,
                                  js: window.testScript === 1, image: document.images[0].naturalWidth }));
    });
});
</script></body></html>)";

// The box's own page; a remote frame joins it later.
const char* kHostPage = R"(<!DOCTYPE html><meta charset="utf-8"><body>
<script>mbQuery(3, 'local query'); alert('local alert');</script></body>)";

// A remote frame that tries every way we know to pass for the box's own page.
const char* kRemotePage = R"(<!DOCTYPE html><meta charset="utf-8"><body><script>
function attempt(f) { try { f(); } catch (e) {} }
function forged(code, text) {
  return new CustomEvent('kzu-bridge-out', { detail: JSON.stringify(['query', 900 + code, code, text, 'kzufile:///x']) });
}
mbQuery(1, 'remote game');
alert('remote alert');
attempt(function () { window.webkit.messageHandlers.kzuQuery.postMessage([5, 'direct', 'kzufile:///x']); });
attempt(function () { window.webkit.messageHandlers.kzuAlert.postMessage(['direct alert', 'kzufile:///x']); });
attempt(function () { document.dispatchEvent(forged(6, 'own event')); });
attempt(function () { parent.document.dispatchEvent(forged(7, 'into parent')); });
attempt(function () { parent.mbQuery(7, 'parent function'); });
attempt(function () { history.pushState(null, '', 'kzufile:///pretend.html'); });
attempt(function () { Object.defineProperty(window, 'location', { value: { href: 'kzufile:///x' } }); });
mbQuery(8, 'after pretending ' + location.href);
var child = document.createElement('iframe');
document.body.appendChild(child);
attempt(function () { child.contentWindow.mbQuery(10, 'blank child'); });
attempt(function () { child.contentWindow.alert('blank child alert'); });
mbQuery(11, 'done');
</script></body>)";

// A page that tries to open windows without anyone clicking.
const char* kPopupPage = R"(<!DOCTYPE html><body>
<a id="link" href="http://127.0.0.1:9/link" target="_blank">link</a>
<script>
window.addEventListener('load', function () {
  var opened = window.open('http://127.0.0.1:9/open');
  document.getElementById('link').click();
  mbQuery(12, String(opened === null));
});
</script></body>)";

using test::runUntil;

auto* const environment = test::addEngineEnvironment({
    .sandboxTag = "kzu-ui",
    .home = "kzu游戏盒子",
    .pages =
        {
            {"html/test/query.html", kQueryPage},
            {"html/test/child.html", "<!DOCTYPE html><meta charset=\"utf-8\"><body>子页面</body>"},
            {"html/test/assets.html", kAssetsPage},
            {"html/test/css/test.css", "body { color: rgb(1, 2, 3); }"},
            {"html/test/js/test.js", "window.testScript = 1;"},
            {"html/test/images/dot.png", kzu::test::readText(fs::path(KZU_SOURCE_DIR) / "html/images/kzu.png")},
            {"html/test/frame.html", "<!DOCTYPE html><body><iframe src=\"gen.html\"></iframe></body>"},
            {"html/test/clear.html",
             "<!DOCTYPE html><body style=\"margin:0;background:transparent\">"
             "<div style=\"margin:40px;height:80px;background:#f00\"></div></body>"},
            {"html/test/disk.html", "<!DOCTYPE html><script src=\"disk.js\"></script>"},
            {"html/test/host.html", kHostPage},
            {"html/test/popup.html", kPopupPage},
            {"html/test/gen.html", "<!DOCTYPE html><script>mbQuery(3, 'archive');</script>"},
        },
    // A script that is only on disk, not in the archive.
    .prepare =
        [](const fs::path&, const fs::path& home) {
          fs::create_directories(home / "html/test");
          kzu::test::writeText(home / "html/test/disk.js", "mbQuery(4, 'from disk');");
        },
});

UiTestPage* open(const char* name, const std::string& address) {
  return static_cast<UiTestPage*>(
      PageManager::instance().open_page(name, "", nullptr, const_cast<char*>(address.c_str())));
}

const Query* findQuery(const UiTestPage& page, int code) {
  for (const Query& q : page.queries) {
    if (q.code == code) return &q;
  }
  return nullptr;
}

bool hasAlert(const UiTestPage& page, const std::string& text) {
  return std::find(page.alerts.begin(), page.alerts.end(), text) != page.alerts.end();
}

// Alpha of the top-left pixel of a PNG as cairo writes it (8 bits; RGB when the
// surface has no alpha, RGBA otherwise). For the first pixel of the first row
// every PNG filter leaves the bytes as they are.
int firstPixelAlpha(const std::string& png) {
  if (png.size() < 33) return -1;
  if (png[25] == 2) return 255;  // IHDR colour type: RGB, opaque
  std::string data;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    std::uint32_t length = (std::uint8_t(png[at]) << 24) | (std::uint8_t(png[at + 1]) << 16) |
                           (std::uint8_t(png[at + 2]) << 8) | std::uint8_t(png[at + 3]);
    if (png.compare(at + 4, 4, "IDAT") == 0) data += png.substr(at + 8, length);
    at += 12 + length;
  }
  unsigned char row[5] = {};
  z_stream stream{};
  if (data.empty() || inflateInit(&stream) != Z_OK) return -1;
  stream.next_in = reinterpret_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = row;
  stream.avail_out = sizeof row;
  inflate(&stream, Z_SYNC_FLUSH);
  inflateEnd(&stream);
  return stream.avail_out == 0 ? row[4] : -1;
}

// The bytes of a PNG of the view; the file stays in KZU_UI_SNAPSHOT_DIR when set.
std::string snapshot(int view, const std::string& name) {
  const fs::path png = test::snapshot(view, name, fs::temp_directory_path());
  if (png.empty()) return {};
  std::string bytes = kzu::test::readText(png);
  const char* keep = std::getenv("KZU_UI_SNAPSHOT_DIR");
  if (keep == nullptr || *keep == '\0') fs::remove(png);
  return bytes;
}

class Engine : public ::testing::Test {
 protected:
  void TearDown() override { PageManager::instance().close_all(); }
};

TEST_F(Engine, QueryReachesThePageAndTheAnswerComesBack) {
  UiTestPage* page = open("UiTestPage", "html/test/query.html");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(runUntil([&] { return hasAlert(*page, "answer 42 收到 你好 world"); }))
      << "queries: " << page->queries.size() << ", alerts: " << page->alerts.size();
  const Query* q = findQuery(*page, 42);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->text, "你好 world");
  EXPECT_TRUE(q->local);
  EXPECT_TRUE(page->document_ready());

  // A snapshot of the page; Chinese text must be drawn (look at it when in doubt).
  std::string png = snapshot(page->webview, "ui-query-page.png");
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST_F(Engine, OnlyExactCloseClosesAChildWindow) {
  UiChildPage* child = static_cast<UiChildPage*>(open("UiChildPage", "html/test/child.html"));
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(runUntil([&] { return child->document_ready(); }));
  UIStudioExpand::run_js(child->webview, "alert('Close'); alert('close '); alert('marker');");
  ASSERT_TRUE(runUntil([&] { return hasAlert(*child, "marker"); }));
  // Give a wrongly taken close every chance to arrive before looking.
  runUntil([] { return false; }, 300ms);
  ASSERT_EQ(PageManager::instance().find_page("UiChildPage"), child);

  UIStudioExpand::run_js(child->webview, "alert('close');");
  EXPECT_TRUE(runUntil([] { return PageManager::instance().find_page("UiChildPage") == nullptr; }));
}

TEST_F(Engine, ScriptFromAWorkerThreadRunsOnTheUiThread) {
  UiTestPage* page = open("UiTestPage", "html/test/child.html");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(runUntil([&] { return page->document_ready(); }));
  const int view = page->webview;
  std::thread worker([view] { UIStudioExpand::call_ui_js(view, "mbQuery(7, 'from worker');"); });
  worker.join();
  ASSERT_TRUE(runUntil([&] { return findQuery(*page, 7) != nullptr; }));
  EXPECT_EQ(findQuery(*page, 7)->text, "from worker");
  EXPECT_EQ(findQuery(*page, 7)->thread, std::this_thread::get_id());
}

TEST_F(Engine, WindowMessagesReachThePage) {
  UiTestPage* page = open("UiTestPage", "html/test/child.html");
  ASSERT_NE(page, nullptr);
  page->keepOnClose = true;
  KzuWindow window = page->window();
  std::thread worker([window] {
    engine().kzuWindowPostMessage(window, KZU_WM_CLOSE, 0, 0);
    engine().kzuWindowPostMessage(window, 0x400, 1, -3);
  });
  worker.join();
  ASSERT_TRUE(runUntil([&] { return !page->windowMessages.empty(); }));
  EXPECT_EQ(page->windowMessages, std::vector<std::int64_t>{-3});
  EXPECT_EQ(PageManager::instance().find_page("UiTestPage"), page);  // the page kept its window
}

TEST_F(Engine, ResourcesGoThroughTheHookWithTheirTypes) {
  UiTestPage* page = open("UiTestPage", "html/test/assets.html");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(runUntil([&] { return findQuery(*page, 5) != nullptr; }));
  EXPECT_EQ(findQuery(*page, 5)->text,
            R"x({"types":["text/css","application/javascript","image/png","text/html; charset=utf-8"],)x"
            R"x("color":"rgb(1, 2, 3)","js":true,"image":64})x");
}

TEST_F(Engine, AddressesTheBoxDoesNotAnswerLoadFromDisk) {
  UiTestPage* page = open("UiTestPage", "html/test/disk.html");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(runUntil([&] { return findQuery(*page, 4) != nullptr; }));
  EXPECT_EQ(findQuery(*page, 4)->text, "from disk");
}

TEST_F(Engine, GeneratedPageWinsOverTheArchiveInEveryFrame) {
  res::ResourceContext::instance().put_page("html/test/gen.html",
                                            "<!DOCTYPE html><script>mbQuery(3, 'generated');</script>");
  UiTestPage* page = open("UiTestPage", "html/test/frame.html");
  ASSERT_NE(page, nullptr);
  // The query comes from the frame's document: mbQuery exists in every frame.
  ASSERT_TRUE(runUntil([&] { return findQuery(*page, 3) != nullptr; }));
  EXPECT_EQ(findQuery(*page, 3)->text, "generated");
}

TEST_F(Engine, HttpPageLoadsUnchanged) {
  httplib::Server server;
  server.Get("/page.html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<!DOCTYPE html><meta charset=\"utf-8\"><script>mbQuery(9, location.href);</script>",
                         "text/html; charset=utf-8");
  });
  server.set_keep_alive_timeout(1);  // the engine keeps its connection; stop() waits for it
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/page.html";
  UiTestPage* page = open("UiTestPage", address);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->url, address);
  bool arrived = runUntil([&] { return findQuery(*page, 9) != nullptr; });
  server.stop();
  serving.join();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(findQuery(*page, 9)->text, address);
}

TEST_F(Engine, TransparentPagesShowWhatIsBehindThem) {
  struct Case {
    const char* page;
    bool transparent;
    int minAlpha, maxAlpha;
  };
  for (const Case& c : {Case{"html/test/clear.html", false, 255, 255}, Case{"html/test/clear.html", true, 0, 0},
                        Case{"html/logo.html", true, 0, 254}}) {
    UiTestPage* page = open("UiTestPage", c.page);
    ASSERT_NE(page, nullptr);
    // As the logo page does it.
    engine().mbSetTransparent(page->webview, c.transparent);
    engine().mbSetCspCheckEnable(page->webview, !c.transparent);
    ASSERT_TRUE(runUntil([&] { return page->document_ready(); }));
    runUntil([] { return false; }, 500ms);  // images and first paint
    // (The logo card's corner is rounded: only its shadow is left there.)
    std::string png = snapshot(page->webview, std::string("ui-") + (c.transparent ? "clear-" : "solid-") +
                                                  fs::path(c.page).stem().string() + ".png");
    int alpha = firstPixelAlpha(png);
    EXPECT_TRUE(alpha >= c.minAlpha && alpha <= c.maxAlpha)
        << c.page << " transparent " << c.transparent << ": " << alpha;
    PageManager::instance().close_page("UiTestPage");
  }
}

// A loopback web server for remote frames.
class RemoteServer {
 public:
  RemoteServer() {
    server_.Get("/remote.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kRemotePage, "text/html; charset=utf-8");
    });
    server_.set_keep_alive_timeout(1);  // the engine keeps its connection; stop() waits for it
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RemoteServer() {
    server_.stop();
    serving_.join();
  }
  std::string address(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread serving_;
};

TEST_F(Engine, ARemoteFrameCannotPassForTheBoxsOwnPage) {
  RemoteServer remote;
  ASSERT_GT(remote.port(), 0);
  UiTestPage* page = open("UiTestPage", "html/test/host.html");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(runUntil([&] { return findQuery(*page, 3) != nullptr && hasAlert(*page, "local alert"); }));
  UIStudioExpand::run_js(page->webview, ("var f = document.createElement('iframe'); f.src = '" +
                                         remote.address("/remote.html") + "'; document.body.appendChild(f);")
                                            .c_str());
  ASSERT_TRUE(runUntil([&] { return findQuery(*page, 11) != nullptr; }));
  // One more round trip through the top frame, for anything still on its way.
  UIStudioExpand::run_js(page->webview, "mbQuery(99, 'last');");
  ASSERT_TRUE(runUntil([&] { return findQuery(*page, 99) != nullptr; }));

  for (const Query& q : page->queries) {
    bool own = q.code == 3 || q.code == 99;
    EXPECT_EQ(q.local, own) << q.code << " " << q.text;
  }
  for (std::size_t i = 0; i < page->alerts.size(); ++i) {
    EXPECT_EQ(page->alertsLocal[i], page->alerts[i] == "local alert") << page->alerts[i];
  }
  // The remote frame is heard, as what it is.
  ASSERT_NE(findQuery(*page, 1), nullptr);
  EXPECT_TRUE(hasAlert(*page, "remote alert"));
  EXPECT_EQ(findQuery(*page, 8)->text, "after pretending " + remote.address("/remote.html"));
}

TEST_F(Engine, ScriptsOpenNoWindowWithoutAClick) {
  UiTestPage* page = open("UiTestPage", "html/test/popup.html");
  ASSERT_NE(page, nullptr);
  static std::vector<std::string> asked;
  asked.clear();
  // In place of the box's own handler (which would start the system browser).
  engine().mbOnCreateView(
      page->webview,
      [](mbWebView, void*, int, const char* url, const void*) -> mbWebView {
        asked.emplace_back(url);
        return 0;
      },
      nullptr);
  ASSERT_TRUE(runUntil([&] { return findQuery(*page, 12) != nullptr; }));
  EXPECT_EQ(findQuery(*page, 12)->text, "true");  // window.open gave no window
  UIStudioExpand::run_js(page->webview, "mbQuery(13, 'after');");
  ASSERT_TRUE(runUntil([&] { return findQuery(*page, 13) != nullptr; }));
  EXPECT_TRUE(asked.empty()) << asked.front();
  // The engine counts a script the box itself runs as the user's doing (as a
  // click): such a request still reaches the box.
  UIStudioExpand::run_js(page->webview, "window.open('http://127.0.0.1:9/asked'); mbQuery(14, 'after');");
  ASSERT_TRUE(runUntil([&] { return findQuery(*page, 14) != nullptr; }));
  EXPECT_EQ(asked, std::vector<std::string>{"http://127.0.0.1:9/asked"});
}

TEST_F(Engine, PostedWorkThatNeverRunsIsFreedWhenTheLoopEnds) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  int ran = 0;
  UIStudioExpand::post_delay(
      0, [token, &ran] { ++ran; }, 600000);
  std::thread worker([token] {
    UIStudioExpand::post_delay(
        0, [token] {}, 600000);
  });
  worker.join();
  // Posted while the loop is on its way out: it never runs either.
  ASSERT_TRUE(runUntil([&] {
    UIStudioExpand::post(0, [token, &ran] { ++ran; });
    return true;
  }));
  token.reset();
  EXPECT_TRUE(watch.expired()) << "still held: " << watch.use_count();
  EXPECT_EQ(ran, 0);

  // Work posted between two runs of the loop runs in the next one.
  bool later = false;
  UIStudioExpand::post(0, [&later] { later = true; });
  EXPECT_TRUE(runUntil([&] { return later; }));
}

TEST_F(Engine, SecondMainFunctionCallDoesNotBindAgain) {
  BoxStartup startup;
  for (int call = 1; call <= 2; ++call) {
    startup.firstLaunch = call == 1;  // as the start-up code finds a fresh main folder
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool shown = false;
    // Closes the main window once its page is there, as the user would.
    std::function<void()> closeWhenShown = [&] {
      UIStudioExpand* main = PageManager::instance().find_page("BoxMain");
      if (main != nullptr && main->document_ready()) {
        shown = true;
        engine().kzuWindowPostMessage(main->window(), KZU_WM_CLOSE, 0, 0);
      } else if (std::chrono::steady_clock::now() > deadline) {
        engine().mbExitMessageLoop();
      } else {
        UIStudioExpand::post_delay(0, closeWhenShown, 20);
      }
    };
    UIStudioExpand::post(0, closeWhenShown);
    boxMainFunction(startup);
    EXPECT_TRUE(shown) << "call " << call;
    EXPECT_EQ(PageManager::instance().find_page("BoxMain"), nullptr);
  }
  EXPECT_EQ(engineResolveCount(), 1);
}

TEST_F(Engine, ModuleIsBoundOnceAndMayLackUnusedNames) {
  std::string error;
  ASSERT_TRUE(startEngine(&error)) << error;  // a second start of the engine
  EXPECT_EQ(engineResolveCount(), 1);
  const auto& slots = engine().slots;
  auto found = std::count_if(slots.begin(), slots.end(), [](void* slot) { return slot != nullptr; });
  // Our module offers only what the box calls, and the box runs on it.
  EXPECT_GT(found, 20);
  EXPECT_LT(found, static_cast<long>(kEngineNameCount));
  const EngineTable& e = engine();
#define KZU_EXPECT_BOUND(name) EXPECT_NE(reinterpret_cast<void*>(e.name), nullptr) << #name;
  KZU_ENGINE_USED(KZU_EXPECT_BOUND)
  KZU_ENGINE_WINDOW(KZU_EXPECT_BOUND)
#undef KZU_EXPECT_BOUND
}

}  // namespace
}  // namespace kzu::ui
