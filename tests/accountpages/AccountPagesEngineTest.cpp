// The account pages' HTML on the real engine under Xvfb, against kzu-gatesim:
// the client-side checks, the form sent with code 1, the gate's answer in the
// page, the close button, and a snapshot of each page with a result shown
// (kept in KZU_UI_SNAPSHOT_DIR when set).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "ui/pages/AccountPage.h"
#include "ui/BoxMainFunction.h"
#include "support/BoxPaths.h"
#include "tests/ui/EngineHarness.h"
#include "ui/EngineTable.h"
#include "tests/login/GateSimProcess.h"
#include "ui/PageManager.h"
#include "platform/Platform.h"
#include "support/Settings.h"
#include "tests/support/TestSupport.h"
#include "game/adapters/VadInterface.h"

namespace kzu::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

PageRegistration<test::StandInMainPage> stubRegistration("StubMain");

using test::evaluate;
using test::evaluateUntil;
using test::onUiLoop;
using test::runUntil;

auto* const environment = test::addEngineEnvironment({
    .sandboxTag = "kzu-accountpages-ui",
    .home = "kzu 游戏盒子",
    .pages = {{test::kStandInMainPath, test::kStandInMainHtml}},
    .prepare = {},
});

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '\r') {
      out += "\\r";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class AccountPagesOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove(configIniPath());
    main = PageManager::instance().open_page("StubMain");
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(main->webview, MAIN_WEBVIEW);
    ASSERT_TRUE(runUntil([&] { return main->document_ready(); }));
  }
  void TearDown() override { PageManager::instance().close_all(); }

  // Opens the page over the main page for the zone and waits for its
  // document and, with a zone at the gate, the gate's handshake.
  AccountPage* openPage(const std::string& name, kzu::logintest::GateSimProcess* gate, int flag = 0) {
    zone = {};
    zone.flag = flag;
    zone.clientPath = "/游戏/lander/client.exe";
    zone.server.host = "127.0.0.1";
    zone.server.port = static_cast<int16_t>(gate != nullptr ? gate->port() : 1);
    const std::size_t handshakes = gate != nullptr ? count(*gate, "send ident=5011") + 1 : 0;
    auto* page = static_cast<AccountPage*>(PageManager::instance().open_modal_page(name, "", &zone, nullptr));
    if (page == nullptr) return nullptr;
    EXPECT_TRUE(runUntil([&] { return page->document_ready(); }));
    if (gate != nullptr) {
      auto* vad = dynamic_cast<GameInterface::VadInterface*>(page->adapter);
      EXPECT_TRUE(runUntil([&] { return vad && vad->IsConnected() && count(*gate, "send ident=5011") >= handshakes; }))
          << gate->log();
    }
    // Every query the page sends is kept in window.sent, then goes on as before.
    evaluate(page->webview,
             "window.sent = []; var q = window.mbQuery;"
             "window.mbQuery = function (c, t) { window.sent.push([c, t]); return q(c, t); }; 0");
    return page;
  }
  static std::size_t count(const kzu::logintest::GateSimProcess& gate, const std::string& text) {
    std::string log = gate.log();
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Fills the inputs (id → value) and presses the submit button; the message line after.
  std::string fillAndSubmit(const AccountPage* page, const std::vector<std::pair<std::string, std::string>>& values) {
    std::string script;
    for (const auto& [id, value] : values) {
      script += "document.getElementById(" + jsonString(id) + ").value = " + jsonString(value) + ";";
    }
    script += "document.getElementById('submit').click(); document.getElementById('error-message').textContent";
    return evaluate(page->webview, script);
  }
  std::string sent(const AccountPage* page) { return evaluate(page->webview, "JSON.stringify(window.sent)"); }
  std::string waitMessage(const AccountPage* page, const std::string& text) {
    return evaluateUntil(page->webview, "document.getElementById('error-message').textContent", jsonString(text));
  }
  void snapshot(const AccountPage* page, const std::string& name) {
    const fs::path png = test::snapshot(page->webview, name, shots.path());
    ASSERT_FALSE(png.empty()) << name;
    EXPECT_EQ(kzu::test::readText(png).substr(1, 3), "PNG");
  }
  // A gate that knows hero01 (password pass1234), questions in its code page.
  kzu::logintest::GateSimProcess gateWithHero() {
    const fs::path file = shots.path() / "accounts.txt";
    std::string line;
    for (const std::string& field :
         {std::string("hero01"), std::string("pass1234"), platform::utf8ToGbk("张三"), platform::utf8ToGbk("家乡"),
          platform::utf8ToGbk("北京"), platform::utf8ToGbk("宠物"), platform::utf8ToGbk("小白"),
          std::string("1990/01/02"), std::string("hero@example.org"), std::string("0")}) {
      line += (line.empty() ? "" : " ") + hex(field);
    }
    kzu::test::writeText(file, line + "\n");
    return kzu::logintest::GateSimProcess({"--accounts", file.string()});
  }

  UIStudioExpand* main = nullptr;
  ZoneRecord zone;
  kzu::test::Sandbox shots{"kzu-accountpages-shots"};
};

TEST_F(AccountPagesOnScreen, RegisterPage) {
  onUiLoop([&] {
    kzu::logintest::GateSimProcess gate;
    ASSERT_GT(gate.port(), 0);
    AccountPage* page = openPage("RegisterAccount", &gate);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(evaluate(MAIN_WEBVIEW, "window.overlay.join()"), "\"true\"");
    EXPECT_EQ(evaluate(page->webview, "innerWidth + 'x' + innerHeight"), "\"400x610\"");
    // Nothing remembered yet: the form starts empty.
    EXPECT_EQ(evaluate(page->webview, "document.getElementById('reg-number').value"), "\"\"");

    std::vector<std::pair<std::string, std::string>> form = {{"reg-number", "hero01"},
                                                             {"account-password", "pass1234"},
                                                             {"password-confirm", "pass1234"},
                                                             {"name", "张三"},
                                                             {"birthday", "1990/01/02"},
                                                             {"question1", "家乡"},
                                                             {"answer1", "北京"},
                                                             {"question2", "宠物"},
                                                             {"answer2", "小白"},
                                                             {"email", ""}};
    auto without = [&](const std::string& id, const std::string& value) {
      auto copy = form;
      for (auto& [key, v] : copy) {
        if (key == id) v = value;
      }
      return copy;
    };
    EXPECT_EQ(fillAndSubmit(page, without("reg-number", " ")), "\"请填写账号\"");
    EXPECT_EQ(fillAndSubmit(page, without("answer2", "")), "\"请填写答案二\"");
    EXPECT_EQ(fillAndSubmit(page, without("password-confirm", "pass12345")), "\"两次输入的密码不一致\"");
    EXPECT_EQ(sent(page), "\"[]\"");

    fillAndSubmit(page, form);  // the e-mail may stay empty
    EXPECT_EQ(sent(page),
              jsonString(R"([[1,"{\"regNumber\":\"hero01\",\"accountPassword\":\"pass1234\",)"
                         R"(\"name\":\"张三\",\"birthday\":\"1990/01/02\",\"question1\":\"家乡\",)"
                         R"(\"answer1\":\"北京\",\"question2\":\"宠物\",\"answer2\":\"小白\",\"email\":\"\"}"]])"));
    EXPECT_EQ(waitMessage(page, "注册帐户成功"), jsonString("注册帐户成功")) << gate.log();
    snapshot(page, "accountpages-register-ok.png");
    fillAndSubmit(page, form);
    const std::string duplicate = "账号已经存在，请使用其他账号。\n\n请选择其他账号重新注册。";
    EXPECT_EQ(waitMessage(page, duplicate), jsonString(duplicate)) << gate.log();
    // A long answer leaves the buttons inside the window.
    EXPECT_EQ(
        evaluate(page->webview, "document.getElementById('submit').getBoundingClientRect().bottom <= innerHeight"),
        "true");
    snapshot(page, "accountpages-register-duplicate.png");

    // The close button closes the page and gives the main page back.
    evaluate(page->webview, "document.querySelector('.dialog-close').click(); 0");
    EXPECT_TRUE(runUntil([] { return PageManager::instance().find_page("RegisterAccount") == nullptr; }));
    EXPECT_EQ(evaluate(MAIN_WEBVIEW, "window.overlay.join()"), "\"true,false\"");

    // Opened again, the page shows the form last sent.
    page = openPage("RegisterAccount", &gate);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(evaluate(page->webview,
                       "['reg-number','account-password','password-confirm','name','birthday','answer2']"
                       ".map(function (id) { return document.getElementById(id).value; }).join('|')"),
              "\"hero01|pass1234|pass1234|张三|1990/01/02|小白\"");
  });
}

TEST_F(AccountPagesOnScreen, ChangePasswordPage) {
  onUiLoop([&] {
    kzu::logintest::GateSimProcess gate = gateWithHero();
    ASSERT_GT(gate.port(), 0);
    AccountPage* page = openPage("ChagePass", &gate);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(evaluate(page->webview, "innerWidth + 'x' + innerHeight"), "\"400x362\"");
    std::vector<std::pair<std::string, std::string>> form = {{"game-account", "hero01"},
                                                             {"old-password", "pass1234"},
                                                             {"new-password", "newpass9"},
                                                             {"new-password-confirm", "newpass9"}};
    EXPECT_EQ(fillAndSubmit(page, {{"game-account", ""}}), "\"请填写游戏账号\"");
    EXPECT_EQ(fillAndSubmit(page, {{"game-account", "hero01"},
                                   {"old-password", "pass1234"},
                                   {"new-password", "newpass9"},
                                   {"new-password-confirm", "newpass8"}}),
              "\"两次输入的新密码不一致\"");
    EXPECT_EQ(sent(page), "\"[]\"");

    fillAndSubmit(page, {{"game-account", "hero01"},
                         {"old-password", "wrong"},
                         {"new-password", "newpass9"},
                         {"new-password-confirm", "newpass9"}});
    EXPECT_EQ(waitMessage(page, "输入的原始密码不正确"), jsonString("输入的原始密码不正确"));
    fillAndSubmit(page, form);
    EXPECT_EQ(evaluate(page->webview, "window.sent[1][0] + ' ' + window.sent[1][1]"),
              jsonString(R"(1 {"gameAccount":"hero01","oldPassword":"pass1234","newPassword":"newpass9"})"));
    EXPECT_EQ(waitMessage(page, "密码已修改成功"), jsonString("密码已修改成功")) << gate.log();
    snapshot(page, "accountpages-change-ok.png");
  });
}

TEST_F(AccountPagesOnScreen, GetPasswordPage) {
  onUiLoop([&] {
    // Without a zone the page says so as soon as it shows.
    AccountPage* page = openPage("GetPass", nullptr, 1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(evaluate(page->webview, "document.getElementById('error-message').textContent"),
              jsonString("请选择分区开始游戏"));
    snapshot(page, "accountpages-getpass-nozone.png");

    kzu::logintest::GateSimProcess gate = gateWithHero();
    ASSERT_GT(gate.port(), 0);
    page = openPage("GetPass", &gate);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(evaluate(page->webview, "innerWidth + 'x' + innerHeight"), "\"400x458\"");
    std::vector<std::pair<std::string, std::string>> form = {{"game-account", "hero01"}, {"birthday", "1990/01/02"},
                                                             {"question1", "家乡"},      {"answer1", "北京"},
                                                             {"question2", "宠物"},      {"answer2", "小白"}};
    EXPECT_EQ(fillAndSubmit(page, {{"game-account", "hero01"}, {"birthday", ""}}), "\"请填写生日\"");
    EXPECT_EQ(sent(page), "\"[]\"");
    fillAndSubmit(page, form);
    EXPECT_EQ(sent(page), jsonString(R"([[1,"{\"gameAccount\":\"hero01\",\"birthday\":\"1990/01/02\",)"
                                     R"(\"question1\":\"家乡\",\"answer1\":\"北京\",\"question2\":\"宠物\",)"
                                     R"(\"answer2\":\"小白\"}"]])"));
    const std::string found = "密码已找回成功 已复制到剪切板\r\n\n密码为:     pass1234";
    EXPECT_EQ(waitMessage(page, found), jsonString(found)) << gate.log();
    snapshot(page, "accountpages-getpass-ok.png");
  });
}

}  // namespace
}  // namespace kzu::ui
