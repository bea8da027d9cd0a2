// The account pages against the fake engine: a stand-in main page as web view
// 1, helpers that play the engine's callbacks, and a JavaScript string decoder
// that reads back what a result script would put into the page.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ui/pages/AccountPage.h"
#include "tests/ui/FakeEngine.h"
#include "ui/PageManager.h"
#include "tests/support/TestSupport.h"

namespace kzu::ui::test {

// Web view 1, as the main page always is.
struct StubMainPage : UIStudioExpand {
  bool init(void*) override { return create_window("html/box_interface.html", 800, 600); }
};
inline PageRegistration<StubMainPage> stubMainRegistration("StubMainPage");

// The value of a JavaScript string literal body; nullopt when the body is not
// a well-formed literal for the quote (an unescaped quote or line break).
inline std::optional<std::string> decodeJsLiteral(const std::string& body, char quote = '\'') {
  std::string out;
  auto putCodePoint = [&](unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == quote || c == '\n' || c == '\r') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= body.size()) return std::nullopt;
    char e = body[i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x':
      case 'u': {
        std::size_t digits = e == 'x' ? 2 : 4;
        if (i + digits >= body.size()) return std::nullopt;
        putCodePoint(static_cast<unsigned>(std::stoul(body.substr(i + 1, digits), nullptr, 16)));
        i += digits;
        break;
      }
      default: out += e; break;
    }
  }
  return out;
}

// What the result scripts of a view put into its message line, in order.
inline std::vector<std::string> shownTexts(const FakeEngine& fake, int view) {
  static const std::string head = "errorMessageElement.textContent = '";
  std::vector<std::string> shown;
  for (const auto& [v, script] : fake.scripts) {
    std::size_t at = script.find(head);
    if (v != view || at == std::string::npos) continue;
    std::size_t start = at + head.size();
    std::size_t end = script.rfind("';\n");
    auto text =
        end != std::string::npos && end >= start ? decodeJsLiteral(script.substr(start, end - start)) : std::nullopt;
    shown.push_back(text ? *text : "<malformed script>");
  }
  return shown;
}

class AccountPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A main folder whose path has blanks and Chinese, as players have.
    static kzu::test::Sandbox sandbox{"kzu-accountpages"};
    static const std::filesystem::path home = sandbox.path() / "kzu 游戏盒子";
    std::filesystem::create_directories(home);
    setenv("KZU_HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", sandbox.path().c_str(), 1);
  }
  void SetUp() override {
    savedFactory_ = AccountPage::adapter_factory();
    ASSERT_NE(pages.open_page("StubMainPage"), nullptr);
  }
  void TearDown() override {
    pages.close_all();
    fake.drainPosted();
    AccountPage::adapter_factory() = savedFactory_;
  }

  AccountPage* open(const std::string& name, ZoneRecord* zone) {
    return static_cast<AccountPage*>(pages.open_modal_page(name, "", zone, nullptr));
  }
  void documentReady(const AccountPage* page) { fake.documentReady(page->webview); }
  // From the page's own document unless `local` is false (a frame with a remote address).
  void query(const AccountPage* page, int code, const std::string& text, bool local = true) {
    fake.sendQuery(page->webview, 7, code, text.c_str(), local);
  }
  // The engine closing the page's window.
  void closeWindow(int view) { fake.closeWindow(view); }
  // Plays the UI thread until the view has shown `count` results; returns them.
  std::vector<std::string> waitShown(int view, std::size_t count) {
    kzu::test::waitUntil(
        [&] {
          fake.drainPosted();
          return shownTexts(fake, view).size() >= count;
        },
        std::chrono::seconds(30));
    return shownTexts(fake, view);
  }
  std::string lastShown(int view) {
    auto shown = shownTexts(fake, view);
    return shown.empty() ? std::string("<nothing shown>") : shown.back();
  }

  static ZoneRecord zoneAt(int flag, const std::string& host, int port) {
    ZoneRecord zone;
    zone.flag = flag;
    zone.clientPath = "/游戏 目录/lander/传奇_tmp/client.exe";
    zone.server.title = "测试一区";
    zone.server.host = host;
    zone.server.port = static_cast<int16_t>(port);
    return zone;
  }

  FakeEngine fake;
  PageManager& pages = PageManager::instance();

 private:
  AccountPage::AdapterFactory savedFactory_;
};

}  // namespace kzu::ui::test
