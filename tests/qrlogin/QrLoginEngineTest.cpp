// The QR login page's HTML on the real engine under Xvfb, against
// kzu-accountsim on loopback: the QR view with the service's code, the
// real-name form with its own checks, the success view and the close button,
// with a snapshot of each view (kept in KZU_UI_SNAPSHOT_DIR when set).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "AccountSim.h"
#include "ArchiveBuilder.h"
#include "BoxMainFunction.h"
#include "BoxPaths.h"
#include "BoxSettings.h"
#include "EngineTable.h"
#include "PageManager.h"
#include "Platform.h"
#include "ResourceContext.h"
#include "Settings.h"
#include "TestCa.h"
#include "TestSupport.h"
#include "WebIni.h"
#include "XvfbDisplay.h"
#include "vx_login.h"

namespace kzu::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Web view 1: records what the login page asks of the main page.
const char* kMainPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head>
<body style="background:#10161f"><script>
window.overlay = [];
window.showOverlay = function (shown) { window.overlay.push(shown); };
</script></body></html>)";

struct StubMain : UIStudioExpand {
  bool init(void*) override { return create_window("html/test/main.html", 640, 480); }
};
PageRegistration<StubMain> stubRegistration("StubMain");

res::Bytes toBytes(const std::string& text) { return res::Bytes(text.begin(), text.end()); }

sim::CertificateFiles certificates;

class UiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    display_ = std::make_unique<test::XvfbDisplay>();
    ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
    sandbox_ = std::make_unique<kzu::test::Sandbox>("kzu-qrlogin-ui");
    const fs::path home = sandbox_->path() / "kzu 游戏盒子";
    fs::create_directories(home);
    for (const char* dir : {"user", "cache", "run"}) fs::create_directories(sandbox_->path() / dir);
    setenv("KZU_HOME", home.c_str(), 1);
    setenv("HOME", (sandbox_->path() / "user").c_str(), 1);
    setenv("XDG_CACHE_HOME", (sandbox_->path() / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (sandbox_->path() / "run").c_str(), 1);
    // The account service's certificate comes from the test CA.
    certificates = sim::ensureCertificates(sandbox_->path() / "certs");
    kzu::test::writeText(home / "kzu.ini", "[kzu]\nca_bundle=" + certificates.caCertificate.string() +
                                               "\naccount_host=acct.test.local\n");

    res::ArchiveBuilder archive(Settings::current().archive_key);
    const fs::path source = fs::path(KZU_SOURCE_DIR);
    for (const auto& entry : fs::recursive_directory_iterator(source / "html")) {
      if (entry.is_regular_file()) {
        archive.add(fs::relative(entry.path(), source).generic_string(),
                    toBytes(kzu::test::readText(entry.path())));
      }
    }
    archive.add("html/test/main.html", toBytes(kMainPage));
    archive.add(Settings::current().engine_module,
                toBytes(kzu::test::readText(fs::path(KZU_BUILD_DIR) / "ui/engine/libkzuview.so")));
    ASSERT_TRUE(platform::writeFileAtomic(home / "box.res", archive.build()));
    res::ResourceContext::instance().prepare();
    std::string error;
    ASSERT_TRUE(startEngine(&error)) << error;
  }
  void TearDown() override {
    PageManager::instance().close_all();
    display_.reset();
  }

 private:
  std::unique_ptr<test::XvfbDisplay> display_;
  std::unique_ptr<kzu::test::Sandbox> sandbox_;
};
auto* const environment = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// Runs the UI thread's loop (this thread) until `condition` holds or the time is up.
bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool met = false;
  std::function<void()> check = [&] {
    if (condition()) {
      met = true;
    } else if (std::chrono::steady_clock::now() < deadline) {
      UIStudioExpand::post_delay(0, check, 20);
      return;
    }
    engine().mbExitMessageLoop();
  };
  UIStudioExpand::post(0, check);
  engine().mbRunMessageLoop();
  return met;
}

// Runs `body` inside the UI thread's loop, so that work the client posts
// between two waits is not dropped when a wait's loop ends.
void onUiLoop(const std::function<void()>& body) {
  UIStudioExpand::post(0, [&] {
    body();
    engine().mbExitMessageLoop();
  });
  engine().mbRunMessageLoop();
}

// The script's result as JSON ("error: ..." when it threw).
std::string js(int view, const std::string& script) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  engine().kzuEvaluateScript(view, script.c_str(), [](void* param, const char* json, const char* error) {
    auto* r = static_cast<Result*>(param);
    r->text = json != nullptr ? json : std::string("error: ") + (error != nullptr ? error : "");
    r->done = true;
  }, &result);
  if (!runUntil([&] { return result.done; })) return "(no result)";
  return result.text;
}

// Polls a script until it gives `expected` (JSON) or the time is up; the last result.
std::string jsUntil(int view, const std::string& script, const std::string& expected) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::string last = js(view, script);
  while (last != expected && std::chrono::steady_clock::now() < deadline) {
    runUntil([] { return false; }, 50ms);
    last = js(view, script);
  }
  return last;
}

class QrLoginOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove(configIniPath());
    sim::SimOptions options;
    options.confirmAfterPolls = 0;
    sim_ = std::make_unique<sim::AccountSim>(options);
    std::string error;
    ASSERT_TRUE(sim_->start(certificates, &error)) << error;
    kzu::game::web_ini setup;
    setup.parse(platform::utf8ToGbk("[setup]\r\n实名=" + sim_->baseUrl() + "\r\n"));
    main = PageManager::instance().open_page("StubMain");
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(main->webview, MAIN_WEBVIEW);
    ASSERT_TRUE(runUntil([&] { return main->document_ready(); }));
  }
  void TearDown() override { PageManager::instance().close_all(); }

  void snapshot(const UIStudioExpand* page, const std::string& name) {
    const char* keep = std::getenv("KZU_UI_SNAPSHOT_DIR");
    fs::path png = (keep != nullptr ? fs::path(keep) : shots.path()) / name;
    int written = -1;
    engine().kzuSnapshotPng(page->webview, png.c_str(), [](void* p, mbBool ok) { *static_cast<int*>(p) = ok; },
                            &written);
    ASSERT_TRUE(runUntil([&] { return written >= 0; }));
    EXPECT_EQ(written, 1);
    EXPECT_EQ(kzu::test::readText(png).substr(1, 3), "PNG");
  }
  static std::string activeView(const UIStudioExpand* page) {
    return js(page->webview, "document.querySelector('.view.active').id");
  }

  std::unique_ptr<sim::AccountSim> sim_;
  UIStudioExpand* main = nullptr;
  kzu::test::Sandbox shots{"kzu-qrlogin-shots"};
};

TEST_F(QrLoginOnScreen, ScanFormAndSuccessViews) {
  onUiLoop([&] {
    auto* page = PageManager::instance().open_modal_page("vx_login", "", nullptr, nullptr);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(runUntil([&] { return page->document_ready(); }));
    EXPECT_EQ(js(page->webview, "innerWidth + 'x' + innerHeight"), "\"386x356\"");
    EXPECT_EQ(js(MAIN_WEBVIEW, "window.overlay.join()"), "\"true\"");

    // The QR code the service gave, drawn by the engine at its full size.
    EXPECT_EQ(jsUntil(page->webview, "document.getElementById('qrcode').naturalWidth", "200"), "200");
    EXPECT_EQ(js(page->webview, "document.getElementById('qrcode').src.slice(0, 22)"),
              "\"data:image/bmp;base64,\"");
    EXPECT_EQ(activeView(page), "\"view-qrcode\"");
    snapshot(page, "qrlogin-qrcode.png");

    // Scanned and confirmed: the account has no verified name yet.
    ASSERT_TRUE(sim_->confirm());
    EXPECT_EQ(jsUntil(page->webview, "document.querySelector('.view.active').id", "\"view-form\""),
              "\"view-form\"");
    // The page's own check: a number that is not 18 characters is not sent.
    EXPECT_EQ(js(page->webview, "document.getElementById('real-name').value = '张三';"
                                "document.getElementById('id-card').value = '1234';"
                                "document.getElementById('submit').click();"
                                "document.querySelector('#view-form .tip').textContent"),
              "\"请输入正确的18位身份证号\"");
    snapshot(page, "qrlogin-form.png");
    EXPECT_TRUE(sim_->requests("/api/index/userRealName").empty());

    // A valid number: the service accepts it, the success view names the user.
    std::string card;
    for (char check : std::string("0123456789X")) {
      if (sim::isValidIdCardNumber(std::string("11010119900307001") + check)) {
        card = std::string("11010119900307001") + check;
      }
    }
    js(page->webview, "document.getElementById('id-card').value = ' " + card + " ';"
                      "document.getElementById('submit').click(); 0");
    EXPECT_EQ(jsUntil(page->webview, "document.querySelector('.view.active').id", "\"view-success\""),
              "\"view-success\"");
    EXPECT_EQ(jsUntil(page->webview, "document.getElementById('verified-name').textContent", "\"张**\""),
              "\"张**\"");
    EXPECT_TRUE(runUntil([] {
      BoxSettings settings;
      settings.read(configIniPath());
      return settings.verifiedName == "张**";
    }));
    auto checks = sim_->requests("/api/index/userRealName");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].body, "{\"name\":\"张三\",\"idCardNo\":\"" + card + "\"}");
    snapshot(page, "qrlogin-success.png");

    // The close button closes the page and gives the main page back.
    js(page->webview, "document.querySelector('.dialog-close').click(); 0");
    EXPECT_TRUE(runUntil([] { return PageManager::instance().find_page("vx_login") == nullptr; }));
    EXPECT_EQ(js(MAIN_WEBVIEW, "window.overlay.join()"), "\"true,false\"");
  });
}

}  // namespace
}  // namespace kzu::ui
