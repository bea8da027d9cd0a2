// The fixture of the main page's tests: a temp main folder (blank and Chinese
// in its path), the recording engine, a loopback web peer for the setup text
// and server lists, and helpers that play the UI thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ui/pages/BoxMain.h"
#include "support/BoxPaths.h"
#include "tests/ui/FakeEngine.h"
#include "tests/mainpage/MainPagePeers.h"
#include "ui/PageManager.h"
#include "platform/Platform.h"
#include "res/ResourceContext.h"
#include "tests/support/TestSupport.h"

namespace kzu::ui::mainpage_test {

// A setup text as a game's web server gives it (GBK on the wire).
struct SetupText {
  std::string welcome = "70|欢迎|欢迎来到kzu游戏盒子|x|127.0.0.1|7000|1";
  std::string logo = "官方网站|640|480|http://127.0.0.1:9/logo.html";
  std::string service = "联系客服|-1|-1|http://127.0.0.1:9/service.html";
  std::string index = "http://127.0.0.1:9/games.html";
  std::string index1 = "http://127.0.0.1:9/news.html";
  int refresh = 3600;
  std::string boxInfo = "http://127.0.0.1:9/info.html";
  std::string identity;
  std::string statistics;
  std::vector<std::string> blue = {"70=蓝色区|蓝色一区|x|127.0.0.1|7100|1"};

  std::string gbk() const {
    std::string text = welcome + "\r\n[setup]\r\nlogo=" + logo + "\r\n客户服务=" + service + "\r\nindex=" + index +
                       "\r\nindex1=" + index1 + "\r\n刷新列表=" + std::to_string(refresh) + "\r\nbox_info=" + boxInfo +
                       "\r\n实名=" + identity + "\r\n日志=" + statistics + "\r\n[blue]\r\n";
    for (const auto& line : blue) text += line + "\r\n";
    return platform::utf8ToGbk(text);
  }
};

// A server list text as a list server sends it: GBK, CRLF lines.
inline std::string serverList(const std::vector<std::string>& lines) {
  std::string text = "[Server]\r\n";
  for (const auto& line : lines) text += line + "\r\n";
  return platform::utf8ToGbk(text);
}

// The JSON record a game list sends with code 1.
inline std::string gameJson(const std::string& name, const std::string& listUrl, const std::string& clientUrl,
                            const std::string& flag = "0") {
  auto quote = [](const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      if (static_cast<unsigned char>(c) < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
        continue;
      }
      out += c;
    }
    return out + "\"";
  };
  return "{\"gameName\":" + quote(name) + ",\"serverListUrl\":" + quote(listUrl) +
         ",\"clientUrl\":" + quote(clientUrl) + ",\"gameDesc\":\"\",\"flag\":" + quote(flag) + "}";
}

class MainPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static kzu::test::Sandbox sandbox{"kzu-mainpage"};
    static const std::filesystem::path home = sandbox.path() / "kzu 游戏盒子";
    std::filesystem::create_directories(home);
    setenv("KZU_HOME", home.c_str(), 1);
  }

  void SetUp() override {
    std::error_code ec;
    std::filesystem::remove(configIniPath(), ec);
    std::filesystem::remove_all(platform::mainFolder() / "lander", ec);
    Settings settings;
    settings.web_setup_url = web.url("/setup.txt");
    // The zone measure connects on its own; the tests that look at it switch it on.
    settings.zone_latency = false;
    BoxMain::use_settings(settings);
    BoxMain::set_process_exit([this](int code) { exits.push_back(code); });
    BoxMain::set_console_observer([this](const std::string& line) {
      std::lock_guard lock(consoleLock);
      consoleLines.push_back(line);
    });
  }

  void TearDown() override {
    kzu::test::waitUntil([] { return BoxMain::running_zone_checks() == 0; });
    if (page != nullptr) pump([&] { return !page->setup_fetch_running(); });
    PageManager::instance().close_all();
    page = nullptr;
    // A closed page cancels its zone measure; tries under way end by their deadline.
    kzu::test::waitUntil([] { return LatencyRound::runningThreads() == 0; }, std::chrono::seconds(15));
    BoxMain::set_console_observer({});
    BoxMain::set_process_exit({});
    BoxMain::use_settings(std::nullopt);
  }

  void useSettings(const std::function<void(Settings&)>& change) {
    Settings settings = BoxMain::settings();
    change(settings);
    BoxMain::use_settings(settings);
  }

  BoxMain* open() {
    page = dynamic_cast<BoxMain*>(PageManager::instance().open_page("BoxMain", "m_update", nullptr));
    return page;
  }

  // Serves the setup text, opens the page, loads its document and waits
  // until the setup is shown.
  BoxMain* openWithSetup(const SetupText& setup = {}) {
    web.set("/setup.txt", {200, setup.gbk()});
    if (open() == nullptr) return nullptr;
    engine.documentReady(1);
    if (!pump([&] { return sawScript(std::string("window.setServerListContent('server_list/welcome.html');")); })) {
      return nullptr;
    }
    return page;
  }

  // Runs what the workers posted until `condition` holds (or time runs out).
  bool pump(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return kzu::test::waitUntil(
        [&] {
          engine.drainPosted();
          return condition();
        },
        timeout);
  }

  std::vector<std::string> scripts() const { return engine.scriptsOf(1); }
  std::vector<std::string> scriptsFrom(std::size_t from) const {
    auto all = scripts();
    return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
  }
  bool sawScript(const std::string& script, std::size_t from = 0) const {
    auto all = scriptsFrom(from);
    return std::find(all.begin(), all.end(), script) != all.end();
  }
  bool sawConsole(const std::string& part) {
    std::lock_guard lock(consoleLock);
    return std::any_of(consoleLines.begin(), consoleLines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
  }
  // A page another part of the box provides: opened when it exists, else
  // the page says it could not open it.
  bool pageAttempted(const std::string& name) {
    return PageManager::instance().find_page(name) != nullptr || sawConsole("could not open " + name);
  }

  // A generated page of the page store, empty when there is none.
  static std::string generatedPage(const std::string& name) {
    struct Capture : res::ResourceResponder {
      std::string body;
      void set_header(std::string_view, std::string_view) override {}
      void set_data(const void* data, std::size_t size) override { body.assign(static_cast<const char*>(data), size); }
    } capture;
    auto& resources = res::ResourceContext::instance();
    resources.resource_hook(resources.base_url() + name, capture);
    return capture.body;
  }

  WebPeer web;
  kzu::ui::test::FakeEngine engine;
  BoxMain* page = nullptr;
  std::vector<int> exits;
  std::mutex consoleLock;
  std::vector<std::string> consoleLines;
};

}  // namespace kzu::ui::mainpage_test
