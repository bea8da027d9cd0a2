// The QR login page on the fake engine against kzu-accountsim on loopback over
// HTTPS: the QR code it shows, the scan that logs in and tells the main page,
// the real-name form, the stored-login views, switching account, and what
// happens when the page closes while the service hangs or results are on
// their way.
#include <gtest/gtest.h>

#include <algorithm>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/accountpages/AccountPageFixture.h"
#include "tools/kzu-accountsim/AccountSim.h"
#include "ui/pages/BoxMain.h"
#include "support/BoxPaths.h"
#include "support/BoxSettings.h"
#include "tests/ui/FakeEngine.h"
#include "ui/PageManager.h"
#include "platform/Platform.h"
#include "support/Settings.h"
#include "tools/kzu-accountsim/TestCa.h"
#include "tests/support/TestSupport.h"
#include "account/WebAccountClient.h"
#include "game/catalogue/WebIni.h"
#include "ui/pages/vx_login.h"

namespace kzu::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::decodeJsLiteral;

constexpr const char* kAccountHost = "acct.test.local";
constexpr const char* kStatsToken = "qr-stats-token";

// One main folder (blank and Chinese in its path) and one test CA per process.
struct Env {
  kzu::test::Sandbox sandbox{"kzu-qrlogin"};
  fs::path home = sandbox.path() / "kzu 游戏盒子";
  sim::CertificateFiles certificates;
  Env() {
    fs::create_directories(home);
    certificates = sim::ensureCertificates(sandbox.path() / "certs");
    kzu::test::writeText(home / "kzu.ini", "[kzu]\nca_bundle=" + certificates.caCertificate.string() +
                                               "\naccount_host=" + kAccountHost + "\n");
    setenv("KZU_HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", sandbox.path().c_str(), 1);
  }
};
Env& env() {
  static Env instance;
  return instance;
}

std::string base64Decode(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t size = static_cast<std::size_t>(n);
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;  // padding decodes as zeros
  out.resize(size);
  return out;
}

// What zbarimg reads from an image file; empty when it finds no code.
std::string scanQr(const fs::path& image) {
  std::string command = "zbarimg -q --raw '" + image.string() + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A resident identity number that passes the check character rule.
std::string validIdCard(const std::string& first17 = "11010119900307001") {
  for (char check : std::string("0123456789X")) {
    if (sim::isValidIdCardNumber(first17 + check)) return first17 + check;
  }
  return {};
}

class QrLogin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { env(); }

  void SetUp() override { fs::remove(configIniPath()); }
  void TearDown() override {
    pages.close_all();
    fake.drainPosted();
    BoxMain::use_settings(std::nullopt);
  }

  // The simulator, the setup values that name it, the main page (view 1) and
  // the login page (view 2, its document not loaded yet).
  void start(sim::SimOptions options = {}) {
    options.statsToken = kStatsToken;
    sim = std::make_unique<sim::AccountSim>(options);
    std::string error;
    ASSERT_TRUE(sim->start(env().certificates, &error)) << error;
    kzu::game::web_ini setup;
    ASSERT_TRUE(setup.parse(platform::utf8ToGbk("[setup]\r\n实名=" + sim->baseUrl() + " \r\n日志=" + sim->baseUrl() +
                                                "\r\n日志token=" + kStatsToken + "\r\n")));
    ASSERT_EQ(kzu::game::setup_identity_verification(), sim->baseUrl());
    Settings settings;
    settings.web_setup_url = "http://127.0.0.1:9/setup.txt";  // nothing listens there
    BoxMain::use_settings(settings);
    ASSERT_NE(pages.open_page("BoxMain", "", nullptr), nullptr);
    page = static_cast<vx_login*>(pages.open_modal_page("vx_login", "", nullptr, nullptr));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->webview, 2);
  }

  static BoxSettings stored() {
    BoxSettings settings;
    settings.read(configIniPath());
    return settings;
  }
  static void store(const std::string& token, const std::string& name, const std::string& accountId) {
    BoxSettings settings;
    settings.token = token;
    settings.verifiedName = name;
    settings.accountId = accountId;
    ASSERT_TRUE(settings.write(configIniPath()));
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
  std::vector<std::string> scripts(int view) const {
    std::vector<std::string> out;
    for (const auto& [v, script] : fake.scripts) {
      if (v == view) out.push_back(script);
    }
    return out;
  }
  bool saw(int view, const std::string& script) const {
    auto all = scripts(view);
    return std::find(all.begin(), all.end(), script) != all.end();
  }
  // The decoded arguments of every call of `function` in the view, in order.
  std::vector<std::string> arguments(int view, const std::string& function) const {
    std::vector<std::string> out;
    const std::string head = function + "('";
    for (std::string script : scripts(view)) {
      if (!script.empty() && script.back() == ';') script.pop_back();
      if (script.rfind(head, 0) != 0 || script.size() < head.size() + 2) continue;
      auto value = decodeJsLiteral(script.substr(head.size(), script.size() - head.size() - 2));
      out.push_back(value ? *value : "<malformed>");
    }
    return out;
  }
  // The main page's login text, as its last script put it.
  std::string mainLoginText() const {
    auto texts = arguments(MAIN_WEBVIEW, "window.setAuthText");
    return texts.empty() ? std::string("<none>") : texts.back();
  }
  void query(int code, const std::string& text, bool local = true) {
    fake.sendQuery(page->webview, 5, code, text.c_str(), local);
  }

  test::FakeEngine fake;
  PageManager& pages = PageManager::instance();
  std::unique_ptr<sim::AccountSim> sim;
  vx_login* page = nullptr;
};

TEST(QrLoginScripts, ValuesAreEscapedAndRequestsSplit) {
  const std::string hostile = "张'\"\\</script><!--\n\u2028";
  for (const std::string& script : {vx_login::verified_script(hostile), vx_login::tip_script(hostile),
                                    vx_login::qr_script(hostile), vx_login::state_script(hostile)}) {
    std::size_t open = script.find("('");
    ASSERT_NE(open, std::string::npos) << script;
    ASSERT_EQ(script.substr(script.size() - 2), "')") << script;
    EXPECT_EQ(decodeJsLiteral(script.substr(open + 2, script.size() - open - 4)), hostile) << script;
    EXPECT_EQ(script.find("</script"), std::string::npos);
  }
  EXPECT_EQ(vx_login::verified_script("张三"), "showVerified('张三')");

  struct Split {
    const char* request;
    const char* name;
    const char* card;
  };
  for (const Split& c : {Split{"张三 110101199003070016", "张三", "110101199003070016"}, Split{"张三", "张三", ""},
                         Split{"", "", ""}, Split{"张三 1101 extra", "张三", "1101"}, Split{" 1101", "", "1101"}}) {
    auto [name, card] = vx_login::split_real_name(c.request);
    EXPECT_EQ(name, c.name) << c.request;
    EXPECT_EQ(card, c.card) << c.request;
  }
  struct Mask {
    const char* name;
    const char* masked;
  };
  for (const Mask& c :
       {Mask{"张三", "张**"}, Mask{"Li Lei", "L**"}, Mask{"", "**"}, Mask{"\xF0\xA0\x80\x80x", "\xF0\xA0\x80\x80**"}}) {
    EXPECT_EQ(vx_login::masked_name(c.name), c.masked) << c.name;
  }
}

TEST_F(QrLogin, ScanLogsInStoresTheLoginAndTellsTheMainPage) {
  sim::SimOptions options;
  options.confirmAfterPolls = 0;  // the test confirms the scan
  options.userId = 4242;
  ASSERT_NO_FATAL_FAILURE(start(options));
  fake.documentReady(page->webview);

  // The QR code comes as a BMP data URL that scans to the service's scan address.
  ASSERT_TRUE(pump([&] { return !arguments(2, "refreshQrcode_set").empty(); }));
  const std::string dataUrl = arguments(2, "refreshQrcode_set").front();
  const std::string prefix = "data:image/bmp;base64,";
  ASSERT_EQ(dataUrl.rfind(prefix, 0), 0u);
  const std::string bmp = base64Decode(dataUrl.substr(prefix.size()));
  ASSERT_EQ(bmp.size(), 120054u);
  const fs::path image = env().sandbox.path() / "二维码 qr.bmp";
  kzu::test::writeText(image, bmp);
  EXPECT_EQ(scanQr(image).rfind(std::string("https://") + kAccountHost + "/wx/scan?scene_id=", 0), 0u) << scanQr(image);
  EXPECT_TRUE(stored().token.empty());

  // The user scans and confirms: logged in without a verified name, so the form.
  ASSERT_TRUE(sim->confirm());
  ASSERT_TRUE(pump([&] { return !stored().token.empty(); }));
  const BoxSettings settings = stored();
  EXPECT_EQ(settings.token, page->client()->token());
  EXPECT_EQ(settings.accountId, "4242");
  EXPECT_TRUE(settings.verifiedName.empty());
  EXPECT_EQ(settings.machineCode.size(), 32u);
  EXPECT_EQ(arguments(2, "showState").back(), "form");
  EXPECT_EQ(mainLoginText(), "已登录/未实名");

  // The box report names the machine and the account.
  ASSERT_TRUE(kzu::test::waitUntil([&] { return !sim->requests("/api/game-box").empty(); }));
  const std::string report = sim->requests("/api/game-box").front().body;
  EXPECT_NE(report.find("\"personal_id\":\"4242\""), std::string::npos) << report;
  EXPECT_NE(report.find(settings.machineCode), std::string::npos) << report;

  // A number the service refuses: its message under the form, nothing stored.
  std::string wrong = validIdCard();
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  query(2, "张三 " + wrong);
  ASSERT_TRUE(pump([&] { return !arguments(2, "setTipMessage").empty(); }));
  EXPECT_EQ(arguments(2, "setTipMessage").back(), "身份证号码格式错误");
  EXPECT_TRUE(stored().verifiedName.empty());

  // A valid one: success view, the masked name stored, the main page verified.
  const std::string card = validIdCard();
  query(2, "张三 " + card);
  ASSERT_TRUE(pump([&] { return !stored().verifiedName.empty(); }));
  EXPECT_EQ(stored().verifiedName, "张**");
  EXPECT_EQ(stored().accountId, "4242");
  EXPECT_EQ(stored().token, settings.token);
  EXPECT_EQ(arguments(2, "showState").back(), "success");
  EXPECT_EQ(arguments(2, "showVerified").back(), "张**");
  EXPECT_EQ(mainLoginText(), "已登录/已实名");
  auto checks = sim->requests("/api/index/userRealName");
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks.back().body, "{\"name\":\"张三\",\"idCardNo\":\"" + card + "\"}");
}

TEST_F(QrLogin, ACodeNobodyScansExpiresAndStopsThePollsButAScannedOneDoesNot) {
  const auto saved = vx_login::qr_expiry();
  vx_login::qr_expiry() = 2500ms;  // longer than a poll and a login take
  sim::SimOptions options;
  options.confirmAfterPolls = 0;  // the test confirms the scan
  ASSERT_NO_FATAL_FAILURE(start(options));
  fake.documentReady(page->webview);
  const auto expired = [&] {
    auto all = scripts(2);
    return std::count(all.begin(), all.end(), vx_login::qr_expired_script());
  };
  ASSERT_TRUE(pump([&] { return expired() == 1; }));
  // Polls of the expired code (they name its scene), counted while the next code is scanned.
  const auto pollsOf = [&](const std::set<std::string>& bodies) {
    auto polls = sim->requests("/api/index/wxLoginCheck");
    return std::count_if(polls.begin(), polls.end(), [&](const auto& r) { return bodies.count(r.body) != 0; });
  };
  std::set<std::string> expiredScene;
  for (const auto& r : sim->requests("/api/index/wxLoginCheck")) expiredScene.insert(r.body);

  // 刷新: a new code, scanned in time; its login outlives the expiry.
  query(3, "");
  ASSERT_TRUE(pump([&] {
    auto codes = arguments(2, "refreshQrcode_set");
    return std::count_if(codes.begin(), codes.end(), [](const std::string& c) { return c.rfind("data:", 0) == 0; }) ==
           2;
  }));
  const auto secondShown = std::chrono::steady_clock::now();
  const auto pollsAtExpiry = pollsOf(expiredScene);  // one sent just before the expiry has arrived by now
  ASSERT_TRUE(sim->confirm());
  ASSERT_TRUE(pump([&] { return !stored().token.empty(); }));
  const auto past = secondShown + vx_login::qr_expiry() + 500ms;
  pump([&] { return std::chrono::steady_clock::now() > past; });
  EXPECT_EQ(expired(), 1);
  EXPECT_EQ(arguments(2, "showState").back(), "form");
  EXPECT_EQ(pollsOf(expiredScene), pollsAtExpiry);
  vx_login::qr_expiry() = saved;
}

TEST_F(QrLogin, VerifiedAccountFromTheServiceShowsSuccessWithItsName) {
  sim::SimOptions options;
  options.confirmAfterPolls = 1;
  options.verifiedName = "O'Neil</script>";
  ASSERT_NO_FATAL_FAILURE(start(options));
  fake.documentReady(page->webview);
  ASSERT_TRUE(pump([&] { return !stored().verifiedName.empty(); }));
  EXPECT_EQ(stored().verifiedName, "O'Neil</script>");
  EXPECT_EQ(arguments(2, "showVerified").back(), "O'Neil</script>");
  EXPECT_EQ(arguments(2, "showState").back(), "success");
  EXPECT_EQ(mainLoginText(), "已登录/已实名");
}

TEST_F(QrLogin, StoredLoginChoosesTheFirstViewWithoutAskingTheService) {
  ASSERT_NO_FATAL_FAILURE(start());
  store("tok-1", "李**", "77");
  fake.documentReady(page->webview);
  EXPECT_EQ(arguments(2, "showVerified"), std::vector<std::string>{"李**"});
  EXPECT_EQ(arguments(2, "showState"), std::vector<std::string>{"success"});
  pages.close_page("vx_login");
  EXPECT_TRUE(sim->requests().empty());

  // A token without a verified name: the form; no user id and no stored
  // account id: the check is refused without a request.
  store("tok-2", "", "");
  page = static_cast<vx_login*>(pages.open_modal_page("vx_login", "", nullptr, nullptr));
  ASSERT_NE(page, nullptr);
  fake.documentReady(page->webview);
  EXPECT_EQ(arguments(page->webview, "showState"), std::vector<std::string>{"form"});
  query(2, "张三 " + validIdCard());
  EXPECT_EQ(arguments(page->webview, "setTipMessage"), std::vector<std::string>{vx_login::kNoAccountText});
  // Only the page's own document may submit.
  query(3, "", false);
  fake.drainPosted();
  EXPECT_TRUE(sim->requests().empty());
  EXPECT_EQ(stored().token, "tok-2");
}

TEST_F(QrLogin, SwitchingAccountClearsTheLoginAndAsksForANewCode) {
  ASSERT_NO_FATAL_FAILURE(start());
  store("tok-1", "李**", "77");
  fake.documentReady(page->webview);
  query(1, "");
  const BoxSettings cleared = stored();
  EXPECT_TRUE(cleared.token.empty());
  EXPECT_TRUE(cleared.verifiedName.empty());
  EXPECT_TRUE(cleared.accountId.empty());
  EXPECT_EQ(arguments(2, "showState").back(), "qrcode");
  EXPECT_EQ(mainLoginText(), "未登录/未实名");
  EXPECT_TRUE(page->client()->token().empty());

  query(3, "");
  ASSERT_TRUE(pump([&] { return !arguments(2, "refreshQrcode_set").empty(); }));
  EXPECT_EQ(sim->requests("/api/index/wxLoginCode").size(), 1u);
  EXPECT_TRUE(sim->requests("/api/game-box").empty());  // no account, no report
}

TEST_F(QrLogin, AskingForANewCodeWhilePollingLeavesOnePollingChain) {
  sim::SimOptions options;
  options.confirmAfterPolls = 0;  // nobody scans: the page keeps polling
  ASSERT_NO_FATAL_FAILURE(start(options));
  fake.documentReady(page->webview);
  const auto polls = [&](const std::string& scene) {
    std::vector<std::size_t> at;
    auto all = sim->requests("/api/index/wxLoginCheck");
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].body == "{\"scene_id\":\"" + scene + "\"}") at.push_back(i);
    }
    return at;
  };
  ASSERT_TRUE(kzu::test::waitUntil([&] { return !polls("1000").empty(); }));
  // The refresh link, pressed twice while the first code is being polled.
  query(3, "");
  query(3, "");
  // Which of the two new codes the last press got depends on which request
  // the service saw first: the one polled now is the live one.
  const auto live = [&] {
    auto all = sim->requests("/api/index/wxLoginCheck");
    return all.empty() ? std::string() : all.back().body;
  };
  ASSERT_TRUE(kzu::test::waitUntil(
      [&] {
        const std::string body = live();
        return body.find("1000") == std::string::npos && !body.empty() &&
               polls(body.substr(body.size() - 6, 4)).size() >= 4;
      },
      30s))
      << live();
  EXPECT_EQ(sim->requests("/api/index/wxLoginCode").size(), 3u);
  const std::string body = live();
  const std::string newestScene = body.substr(body.size() - 6, 4);
  // Only the newest code is polled from then on: the older chains ended. A
  // poll already on its way when the new code was asked for may still arrive
  // (its answer is dropped); a chain that went on would poll again and again.
  const std::size_t newest = polls(newestScene).front();
  for (const std::string scene : {"1000", "1001", "1002"}) {
    if (scene == newestScene) continue;
    const auto at = polls(scene);
    const auto late = std::count_if(at.begin(), at.end(), [&](std::size_t i) { return i > newest; });
    EXPECT_LE(late, 1) << "scene " << scene << " still polled";
  }
}

TEST_F(QrLogin, ClosingWhileTheServiceHangsReturnsPromptly) {
  ASSERT_NO_FATAL_FAILURE(start());
  sim->failAlways("/api/index/wxLoginCode", sim::Fault::Hang);
  fake.documentReady(page->webview);
  ASSERT_TRUE(kzu::test::waitUntil([&] { return !sim->requests("/api/index/wxLoginCode").empty(); }));
  const auto before = std::chrono::steady_clock::now();
  pages.close_page("vx_login");
  // The hang lasts a minute; a close that waited for it would take as long.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  EXPECT_EQ(pages.find_page("vx_login"), nullptr);
  sim->heal("/api/index/wxLoginCode");
}

TEST_F(QrLogin, ResultsPostedBeforeTheCloseNeverReachTheClosedPage) {
  sim::SimOptions options;
  options.confirmAfterPolls = 1;
  options.verifiedName = "王五";
  ASSERT_NO_FATAL_FAILURE(start(options));
  auto* main = dynamic_cast<BoxMain*>(pages.find_page("BoxMain"));
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(pump([&] { return !main->setup_fetch_running(); }));
  std::size_t queued = 0;
  {
    std::lock_guard lock(fake.postedLock);
    queued = fake.posted.size();
  }
  fake.documentReady(page->webview);
  // Let the whole login arrive without playing the UI thread: the QR code,
  // the verified name, the view and the login step all wait in the queue.
  ASSERT_TRUE(kzu::test::waitUntil([&] {
    if (page->client()->name().empty()) return false;
    std::lock_guard lock(fake.postedLock);
    return fake.posted.size() >= queued + 4;
  }));
  const std::size_t shown = scripts(2).size();
  pages.close_page("vx_login");
  fake.drainPosted();
  EXPECT_EQ(scripts(2).size(), shown);
  EXPECT_TRUE(stored().token.empty());
  EXPECT_EQ(mainLoginText(), "<none>");
}

}  // namespace
}  // namespace kzu::ui
