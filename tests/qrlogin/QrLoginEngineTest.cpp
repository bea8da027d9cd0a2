// The QR login page's HTML on the real engine under Xvfb, against
// kzu-accountsim on loopback: the QR view with the service's code, the
// real-name form with its own checks, the success view and the close button,
// with a snapshot of each view (kept in KZU_UI_SNAPSHOT_DIR when set).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "tools/kzu-accountsim/AccountSim.h"
#include "ui/BoxMainFunction.h"
#include "support/BoxPaths.h"
#include "support/BoxSettings.h"
#include "tests/ui/EngineHarness.h"
#include "ui/EngineTable.h"
#include "ui/PageManager.h"
#include "platform/Platform.h"
#include "support/Settings.h"
#include "tools/kzu-accountsim/TestCa.h"
#include "tests/support/TestSupport.h"
#include "game/catalogue/WebIni.h"
#include "ui/pages/vx_login.h"

namespace kzu::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

PageRegistration<test::StandInMainPage> stubRegistration("StubMain");

using test::evaluate;
using test::evaluateUntil;
using test::onUiLoop;
using test::runUntil;

sim::CertificateFiles certificates;

auto* const environment = test::addEngineEnvironment({
    .sandboxTag = "kzu-qrlogin-ui",
    .home = "kzu 游戏盒子",
    .pages = {{test::kStandInMainPath, test::kStandInMainHtml}},
    // The account service's certificate comes from the test CA.
    .prepare =
        [](const fs::path& sandbox, const fs::path& home) {
          certificates = sim::ensureCertificates(sandbox / "certs");
          kzu::test::writeText(home / "kzu.ini", "[kzu]\nca_bundle=" + certificates.caCertificate.string() +
                                                     "\naccount_host=acct.test.local\n");
        },
});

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
    ASSERT_TRUE(setup.parse(platform::utf8ToGbk("[setup]\r\n实名=" + sim_->baseUrl() + "\r\n")));
    main = PageManager::instance().open_page("StubMain");
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(main->webview, MAIN_WEBVIEW);
    ASSERT_TRUE(runUntil([&] { return main->document_ready(); }));
  }
  void TearDown() override { PageManager::instance().close_all(); }

  void snapshot(const UIStudioExpand* page, const std::string& name) {
    const fs::path png = test::snapshot(page->webview, name, shots.path());
    ASSERT_FALSE(png.empty()) << name;
    EXPECT_EQ(kzu::test::readText(png).substr(1, 3), "PNG");
  }
  static std::string activeView(const UIStudioExpand* page) {
    return evaluate(page->webview, "document.querySelector('.view.active').id");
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
    EXPECT_EQ(evaluate(page->webview, "innerWidth + 'x' + innerHeight"), "\"386x356\"");
    EXPECT_EQ(evaluate(MAIN_WEBVIEW, "window.overlay.join()"), "\"true\"");

    // The QR code the service gave, drawn by the engine at its full size.
    EXPECT_EQ(evaluateUntil(page->webview, "document.getElementById('qrcode').naturalWidth", "200"), "200");
    EXPECT_EQ(evaluate(page->webview, "document.getElementById('qrcode').src.slice(0, 22)"),
              "\"data:image/bmp;base64,\"");
    EXPECT_EQ(activeView(page), "\"view-qrcode\"");
    snapshot(page, "qrlogin-qrcode.png");

    // Scanned and confirmed: the account has no verified name yet.
    ASSERT_TRUE(sim_->confirm());
    EXPECT_EQ(evaluateUntil(page->webview, "document.querySelector('.view.active').id", "\"view-form\""),
              "\"view-form\"");
    // The page's own check: a number that is not 18 characters is not sent.
    EXPECT_EQ(evaluate(page->webview,
                       "document.getElementById('real-name').value = '张三';"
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
    evaluate(page->webview, "document.getElementById('id-card').value = ' " + card +
                                " ';"
                                "document.getElementById('submit').click(); 0");
    EXPECT_EQ(evaluateUntil(page->webview, "document.querySelector('.view.active').id", "\"view-success\""),
              "\"view-success\"");
    EXPECT_EQ(evaluateUntil(page->webview, "document.getElementById('verified-name').textContent", "\"张**\""),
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
    evaluate(page->webview, "document.querySelector('.dialog-close').click(); 0");
    EXPECT_TRUE(runUntil([] { return PageManager::instance().find_page("vx_login") == nullptr; }));
    EXPECT_EQ(evaluate(MAIN_WEBVIEW, "window.overlay.join()"), "\"true,false\"");
  });
}

}  // namespace
}  // namespace kzu::ui
