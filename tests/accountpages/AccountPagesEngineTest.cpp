// The account pages' HTML on the real engine under Xvfb, against kzu-gatesim:
// the client-side checks, the form sent with code 1, the gate's answer in the
// page, the close button, and a snapshot of each page with a result shown
// (kept in KZU_UI_SNAPSHOT_DIR when set).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "AccountPage.h"
#include "ArchiveBuilder.h"
#include "BoxMainFunction.h"
#include "BoxPaths.h"
#include "EngineTable.h"
#include "GateSimProcess.h"
#include "PageManager.h"
#include "Platform.h"
#include "ResourceContext.h"
#include "Settings.h"
#include "TestSupport.h"
#include "VadInterface.h"
#include "XvfbDisplay.h"

namespace kzu::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Web view 1: records what the account pages ask of the main page.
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

class UiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    display_ = std::make_unique<test::XvfbDisplay>();
    ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
    sandbox_ = std::make_unique<kzu::test::Sandbox>("kzu-accountpages-ui");
    const fs::path home = sandbox_->path() / "kzu 游戏盒子";
    fs::create_directories(home);
    for (const char* dir : {"user", "cache", "run"}) fs::create_directories(sandbox_->path() / dir);
    setenv("KZU_HOME", home.c_str(), 1);
    setenv("HOME", (sandbox_->path() / "user").c_str(), 1);
    setenv("XDG_CACHE_HOME", (sandbox_->path() / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (sandbox_->path() / "run").c_str(), 1);

    // The box's own pages as the build packs them, a stand-in main page and the module.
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

// Runs `body` inside the UI thread's loop, which the waits in it nest in. The
// engine drops posted work that is still waiting when the outermost loop
// ends; a result an adapter posts between two waits must not be lost.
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
    runUntil([] { return false; }, 50ms);  // let results arrive
    last = js(view, script);
  }
  return last;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') { out += "\\n"; continue; }
    if (c == '\r') { out += "\\r"; continue; }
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
  AccountPage* openPage(const std::string& name, logintest::GateSimProcess* gate, int flag = 0) {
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
    js(page->webview, "window.sent = []; var q = window.mbQuery;"
                      "window.mbQuery = function (c, t) { window.sent.push([c, t]); return q(c, t); }; 0");
    return page;
  }
  static std::size_t count(const logintest::GateSimProcess& gate, const std::string& text) {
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
    return js(page->webview, script);
  }
  std::string sent(const AccountPage* page) { return js(page->webview, "JSON.stringify(window.sent)"); }
  std::string waitMessage(const AccountPage* page, const std::string& text) {
    return jsUntil(page->webview, "document.getElementById('error-message').textContent", jsonString(text));
  }
  void snapshot(const AccountPage* page, const std::string& name) {
    const char* keep = std::getenv("KZU_UI_SNAPSHOT_DIR");
    fs::path png = (keep != nullptr ? fs::path(keep) : shots.path()) / name;
    int written = -1;
    engine().kzuSnapshotPng(page->webview, png.c_str(), [](void* p, mbBool ok) { *static_cast<int*>(p) = ok; },
                            &written);
    ASSERT_TRUE(runUntil([&] { return written >= 0; }));
    EXPECT_EQ(written, 1);
    EXPECT_EQ(kzu::test::readText(png).substr(1, 3), "PNG");
  }
  // A gate that knows hero01 (password pass1234), questions in its code page.
  logintest::GateSimProcess gateWithHero() {
    const fs::path file = shots.path() / "accounts.txt";
    std::string line;
    for (const std::string& field : {std::string("hero01"), std::string("pass1234"), platform::utf8ToGbk("张三"),
                                     platform::utf8ToGbk("家乡"), platform::utf8ToGbk("北京"),
                                     platform::utf8ToGbk("宠物"), platform::utf8ToGbk("小白"),
                                     std::string("1990/01/02"), std::string("hero@example.org"), std::string("0")}) {
      line += (line.empty() ? "" : " ") + hex(field);
    }
    kzu::test::writeText(file, line + "\n");
    return logintest::GateSimProcess({"--accounts", file.string()});
  }

  UIStudioExpand* main = nullptr;
  ZoneRecord zone;
  kzu::test::Sandbox shots{"kzu-accountpages-shots"};
};

TEST_F(AccountPagesOnScreen, RegisterPage) {
  onUiLoop([&] {
    logintest::GateSimProcess gate;
    ASSERT_GT(gate.port(), 0);
    AccountPage* page = openPage("RegisterAccount", &gate);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(js(MAIN_WEBVIEW, "window.overlay.join()"), "\"true\"");
    EXPECT_EQ(js(page->webview, "innerWidth + 'x' + innerHeight"), "\"400x610\"");
    // Nothing remembered yet: the form starts empty.
    EXPECT_EQ(js(page->webview, "document.getElementById('reg-number').value"), "\"\"");

    std::vector<std::pair<std::string, std::string>> form = {
        {"reg-number", "hero01"},   {"account-password", "pass1234"}, {"password-confirm", "pass1234"},
        {"name", "张三"},           {"birthday", "1990/01/02"},        {"question1", "家乡"},
        {"answer1", "北京"},        {"question2", "宠物"},             {"answer2", "小白"},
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
    EXPECT_EQ(sent(page), jsonString(R"([[1,"{\"regNumber\":\"hero01\",\"accountPassword\":\"pass1234\",)"
                                     R"(\"name\":\"张三\",\"birthday\":\"1990/01/02\",\"question1\":\"家乡\",)"
                                     R"(\"answer1\":\"北京\",\"question2\":\"宠物\",\"answer2\":\"小白\",\"email\":\"\"}"]])"));
    EXPECT_EQ(waitMessage(page, "注册帐户成功"), jsonString("注册帐户成功")) << gate.log();
    snapshot(page, "accountpages-register-ok.png");
    fillAndSubmit(page, form);
    const std::string duplicate = "账号已经存在，请使用其他账号。\n\n请选择其他账号重新注册。";
    EXPECT_EQ(waitMessage(page, duplicate), jsonString(duplicate)) << gate.log();
    // A long answer leaves the buttons inside the window.
    EXPECT_EQ(js(page->webview, "document.getElementById('submit').getBoundingClientRect().bottom <= innerHeight"),
              "true");
    snapshot(page, "accountpages-register-duplicate.png");

    // The close button closes the page and gives the main page back.
    js(page->webview, "document.querySelector('.dialog-close').click(); 0");
    EXPECT_TRUE(runUntil([] { return PageManager::instance().find_page("RegisterAccount") == nullptr; }));
    EXPECT_EQ(js(MAIN_WEBVIEW, "window.overlay.join()"), "\"true,false\"");

    // Opened again, the page shows the form last sent.
    page = openPage("RegisterAccount", &gate);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(js(page->webview,
                 "['reg-number','account-password','password-confirm','name','birthday','answer2']"
                 ".map(function (id) { return document.getElementById(id).value; }).join('|')"),
              "\"hero01|pass1234|pass1234|张三|1990/01/02|小白\"");
  });
}

TEST_F(AccountPagesOnScreen, ChangePasswordPage) {
  onUiLoop([&] {
    logintest::GateSimProcess gate = gateWithHero();
    ASSERT_GT(gate.port(), 0);
    AccountPage* page = openPage("ChagePass", &gate);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(js(page->webview, "innerWidth + 'x' + innerHeight"), "\"400x362\"");
    std::vector<std::pair<std::string, std::string>> form = {
        {"game-account", "hero01"}, {"old-password", "pass1234"}, {"new-password", "newpass9"},
        {"new-password-confirm", "newpass9"}};
    EXPECT_EQ(fillAndSubmit(page, {{"game-account", ""}}), "\"请填写游戏账号\"");
    EXPECT_EQ(fillAndSubmit(page, {{"game-account", "hero01"}, {"old-password", "pass1234"},
                                   {"new-password", "newpass9"}, {"new-password-confirm", "newpass8"}}),
              "\"两次输入的新密码不一致\"");
    EXPECT_EQ(sent(page), "\"[]\"");

    fillAndSubmit(page, {{"game-account", "hero01"}, {"old-password", "wrong"}, {"new-password", "newpass9"},
                         {"new-password-confirm", "newpass9"}});
    EXPECT_EQ(waitMessage(page, "error"), "\"error\"");
    fillAndSubmit(page, form);
    EXPECT_EQ(js(page->webview, "window.sent[1][0] + ' ' + window.sent[1][1]"),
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
    EXPECT_EQ(js(page->webview, "document.getElementById('error-message').textContent"),
              jsonString("请选择分区开始游戏"));
    snapshot(page, "accountpages-getpass-nozone.png");

    logintest::GateSimProcess gate = gateWithHero();
    ASSERT_GT(gate.port(), 0);
    page = openPage("GetPass", &gate);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(js(page->webview, "innerWidth + 'x' + innerHeight"), "\"400x458\"");
    std::vector<std::pair<std::string, std::string>> form = {
        {"game-account", "hero01"}, {"birthday", "1990/01/02"}, {"question1", "家乡"},
        {"answer1", "北京"},        {"question2", "宠物"},      {"answer2", "小白"}};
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
