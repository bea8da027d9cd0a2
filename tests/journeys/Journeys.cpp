// A player's way through the box, in the demo world: the welcome list, a
// game's server list, zones that answer, fail or answer late, the QR login
// that registering and starting ask for first, the account pages against the
// login gate, starting each engine's client, downloading a missing client, and
// a hostile setup that must change nothing.
//
// One demo world serves every journey of the program (starting one takes
// longer than most journeys); each journey has a box of its own in a fresh
// main folder, so no login or download of one is seen by the next.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "tests/journeys/JourneyWorld.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kzu::journeys::Box;
using kzu::journeys::DemoWorld;
using kzu::journeys::jsonString;
using kzu::journeys::jsonText;
using kzu::test::readText;
using kzu::test::waitUntil;

const std::string kHint = "document.getElementById('game-info-hint').textContent";
const std::string kGameName = "document.getElementById('game-name').textContent";
// The server list frame shows a page of the box's own, in an origin of its own
// (each local file is one): the main page sees only its address.
const std::string kListFrame = "document.getElementById('server-list-frame').getAttribute('src')";
const std::string kGameListShown = "/^server_list\\/[0-9a-f]{32}\\.html$/.test(" + kListFrame + ")";
const std::string kConnected = "\"服务器连接成功\"";
const std::string kNotConnected = "\"服务器连接失败\"";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> fields(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string field; std::getline(in, field, separator);) out.push_back(field);
  return out;
}

// A program found on PATH (zbarimg, curl); empty when there is none.
fs::path onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  for (const std::string& dir : fields(path != nullptr ? path : "/usr/bin:/bin", ':')) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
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

std::string trimmedLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// An identity card number whose check character is right (GB 11643).
const std::string kIdCard = "11010519491231002X";
const std::string kActiveView = "document.querySelector('.view.active').id";
const std::string kAuthText = "document.getElementById('auth-text').textContent";

bool isNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("-0123456789") == std::string::npos;
}

// The process whose command line holds `part` (a world's own folder names it alone); 0 when none.
int processWith(const std::string& program, const std::string& part) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (!isNumber(name)) continue;
    std::string command = readText(entry.path() / "cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.find(program) != std::string::npos && command.find(part) != std::string::npos) return std::stoi(name);
  }
  return 0;
}

// The LF start command's text: Base64, then AES-128-CTR with the LF key.
std::string decipherLfCommand(const std::string& base64) {
  std::string raw(base64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                          reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
  if (n < 0) return {};
  raw.resize(static_cast<size_t>(n) - std::count(base64.end() - std::min<size_t>(2, base64.size()), base64.end(), '='));
  const unsigned char key[] = "~!QZ1999-01-01!~";
  unsigned char counter[16] = {};
  std::string plain(raw.size(), '\0');
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int written = 0;
  EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, key, counter);
  EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                    reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  return plain;
}

// Every file and folder under `root`, except the subtrees named in `skip`.
std::set<std::string> tree(const fs::path& root, const std::vector<fs::path>& skip) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    bool skipped = false;
    for (const auto& s : skip) skipped = skipped || it->path() == s;
    if (skipped) {
      it.disable_recursion_pending();
      continue;
    }
    out.insert(fs::relative(it->path(), root).string());
  }
  return out;
}

// The display and the demo world, shared by every journey of the program.
class WorldEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    display_ = std::make_unique<kzu::ui::test::XvfbDisplay>();
    sandbox_ = std::make_unique<kzu::test::Sandbox>("kzu-journey-world");
    world_ = std::make_unique<DemoWorld>(sandbox_->path() / "demo world", sandbox_->path() / "world home");
  }
  void TearDown() override {
    world_.reset();
    display_.reset();
    sandbox_.reset();
  }
  static kzu::ui::test::XvfbDisplay* display() { return display_.get(); }
  static DemoWorld* world() { return world_.get(); }

 private:
  static inline std::unique_ptr<kzu::ui::test::XvfbDisplay> display_;
  static inline std::unique_ptr<kzu::test::Sandbox> sandbox_;
  static inline std::unique_ptr<DemoWorld> world_;
};
auto* const worldEnvironment = ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

class Journey : public ::testing::Test {
 protected:
  // A box of its own in the shared world, showing its welcome list.
  void open(bool hostile = false, std::string display = {}) {
    ASSERT_TRUE(WorldEnvironment::display() != nullptr && WorldEnvironment::display()->ok());
    if (display.empty()) display = WorldEnvironment::display()->display();
    world = WorldEnvironment::world();
    ASSERT_TRUE(world != nullptr && world->ready());
    ASSERT_TRUE(box.start(display, *world, hostile));
    ASSERT_TRUE(box.waitForPage("BoxMain", 60s)) << box.output();
    // Every journey begins with the setup shown: its second game list page is in place.
    const std::string address = world->value("web") + (hostile ? "/hostile.html" : "/index1.html");
    ASSERT_TRUE(box.waitJs("BoxMain", "document.getElementById('game-frame-2').src", jsonString(address), 30s))
        << "the main page did not show the setup text's game list pages";
  }

  void expectWelcomeList() {
    EXPECT_TRUE(box.waitJs("BoxMain", kListFrame, "\"server_list/welcome.html\"", 30s))
        << box.js("BoxMain", kListFrame);
  }

  // Clicks a game's card in a game list page, as the player does.
  void pickGame(const std::string& name, const std::string& frame = "game-frame-1",
                const std::string& page = "index.html") {
    const std::string address = world->value("web") + "/" + page;
    const std::string frameSrc = "document.getElementById('" + frame + "').src";
    ASSERT_TRUE(box.waitJs("BoxMain", frameSrc + ".split('#')[0]", jsonString(address), 30s))
        << box.js("BoxMain", frameSrc);
    // A pick made while the frame still loads can be lost: pick again until the box names the game.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      box.js("BoxMain", frameSrc + " = " + jsonString(address) + " + '#pick=' + encodeURIComponent(" +
                            jsonString(name) + ") + '&" + std::to_string(attempt) + "'; 0");
      if (box.waitJs("BoxMain", kGameName, jsonString(name), 10s)) break;
    }
  }

  // A click on a zone of the list reaches the box as query 2 with [group,server];
  // the frame's own script is out of the main page's reach, so it is sent from there.
  void clickZone(int group, int server) {
    box.js("BoxMain", "mbQuery(2, '[" + std::to_string(group) + "," + std::to_string(server) + "]'); 0");
  }

  // The list arrives after the game is chosen; until then a click does nothing.
  bool clickZoneUntil(int group, int server, const std::string& hint) {
    return waitUntil(
        [&] {
          clickZone(group, server);
          return box.waitJs("BoxMain", kHint, hint, 1s);
        },
        30s, 100ms);
  }

  // Picks a game, waits for its zones and connects to the live one.
  void chooseLiveZone(const std::string& game) {
    pickGame(game, game == "烈焰合击" || game == "新区首发" ? "game-frame-2" : "game-frame-1",
             game == "烈焰合击" || game == "新区首发" ? "index1.html" : "index.html");
    ASSERT_TRUE(box.waitJs("BoxMain", kGameName, jsonString(game), 30s)) << box.js("BoxMain", kGameName);
    ASSERT_TRUE(clickZoneUntil(0, 0, kConnected)) << box.js("BoxMain", kHint);
  }

  fs::path client(const std::string& game, const std::string& file) const {
    return box.home() / "lander" / (game + "_tmp") / file;
  }

  // Waits for the demo client's record of its command line.
  std::vector<std::string> startedWith(const fs::path& clientPath, std::chrono::milliseconds timeout = 30s) {
    const fs::path args = clientPath.string() + ".args";
    if (!waitUntil([&] { return fs::exists(args); }, timeout, 100ms)) return {"(not started)"};
    return lines(readText(args));
  }

  // Fills a form of an account page (element id, value) and presses its submit button.
  void submitForm(const std::string& page, const std::vector<std::pair<std::string, std::string>>& values) {
    std::string script = "(function () { var v = {";
    for (const auto& [id, value] : values) script += jsonString(id) + ": " + jsonString(value) + ", ";
    script +=
        "}; for (var k in v) document.getElementById(k).value = v[k]; document.getElementById('submit').click(); })(); "
        "0";
    box.js(page, script);
  }

  // The address inside the QR code the login page shows, as zbar reads the
  // image; a text in brackets when there is none.
  std::string qrCodeAddress() {
    std::string source;
    const bool shown = waitUntil(
        [&] {
          source = jsonText(box.js("vx_login",
                                   "var q = document.getElementById('qrcode');"
                                   " q.naturalWidth > 0 ? q.src : ''"))
                       .value_or("");
          return !source.empty();
        },
        30s, 100ms);
    if (!shown) return "(no QR image)";
    const std::string prefix = "data:image/bmp;base64,";
    if (source.rfind(prefix, 0) != 0) return "(not a BMP: " + source.substr(0, 30) + ")";
    const fs::path image = sandbox / ("二维码 " + std::to_string(++qrImages) + ".bmp");
    kzu::test::writeText(image, base64Decode(source.substr(prefix.size())));
    const fs::path zbar = onPath("zbarimg");
    if (zbar.empty()) return "(zbarimg is not installed)";
    auto read = kzu::test::runProgram(zbar, {"-q", "--raw", image.string()});
    // zbar may say things about D-Bus on standard error first: the code is its last line.
    const auto said = lines(read.output);
    return read.exitCode == 0 && !said.empty() ? trimmedLine(said.back()) : "(zbar found no code: " + read.output + ")";
  }

  // The player's phone opens the QR code's address: the service marks the scan.
  void scan(const std::string& address) {
    const fs::path curl = onPath("curl");
    ASSERT_FALSE(curl.empty()) << "curl is not installed";
    auto opened =
        kzu::test::runProgram(curl, {"-sS", "--fail", "--max-time", "20", "--cacert", world->value("ca"), address});
    ASSERT_EQ(opened.exitCode, 0) << opened.output;
  }

  // An admin call of the world's account service (see kzu-accountsim).
  std::string accountAdmin(const std::string& call) {
    auto answer = kzu::test::runProgram(
        onPath("curl"), {"-sS", "--max-time", "20", "--cacert", world->value("ca"), world->value("account") + call});
    return answer.output;
  }

  // The QR login page is open (its `opened`-th document): scan its code, give
  // a real name, close the page. The main page says so at each step.
  void logInWithQr(int opened) {
    ASSERT_TRUE(box.waitForPage("vx_login", 30s, opened)) << "the login page did not open";
    const std::string address = qrCodeAddress();
    ASSERT_EQ(address.rfind(world->value("account") + "/wx/scan?scene_id=", 0), 0u) << address;
    ASSERT_NO_FATAL_FAILURE(scan(address));
    EXPECT_TRUE(box.waitJs("vx_login", kActiveView, "\"view-form\"", 30s)) << box.js("vx_login", kActiveView);
    EXPECT_TRUE(box.waitJs("BoxMain", kAuthText, "\"已登录/未实名\"")) << box.js("BoxMain", kAuthText);
    submitForm("vx_login", {{"real-name", "张三"}, {"id-card", kIdCard}});
    EXPECT_TRUE(box.waitJs("vx_login", kActiveView, "\"view-success\"", 30s)) << box.js("vx_login", kActiveView);
    EXPECT_TRUE(box.waitJs("BoxMain", kAuthText, "\"已登录/已实名\"")) << box.js("BoxMain", kAuthText);
    box.js("vx_login", "document.querySelector('.dialog-close').click(); 0");
    EXPECT_TRUE(waitUntil([&] { return box.js("vx_login", "1").rfind("error: no page", 0) == 0; }, 20s, 100ms));
  }

  // `command` ("register", "start-game") first asks for the QR login; once
  // logged in, the same command goes on by itself.
  void logInFirst(const std::string& command) {
    box.js("BoxMain", "alert('" + command + "'); 0");
    ASSERT_NO_FATAL_FAILURE(logInWithQr(++qrPagesOpened));
  }

  void snapshot(const std::string& page, const std::string& name) {
    fs::path png = box.snapshot(page, name);
    EXPECT_FALSE(png.empty()) << "snapshot of " << page;
    if (!png.empty()) std::printf("snapshot %s: %s\n", page.c_str(), png.c_str());
  }

  kzu::test::Sandbox sandbox{"kzu-journey"};
  Box box{sandbox.path()};
  const DemoWorld* world = nullptr;
  int qrPagesOpened = 0;
  int qrImages = 0;
};

TEST_F(Journey, TheWelcomeListIsShown) {
  ASSERT_NO_FATAL_FAILURE(open());
  expectWelcomeList();
  EXPECT_TRUE(box.waitJs("BoxMain", kHint, "\"请选择分区开始游戏\"")) << box.js("BoxMain", kHint);
  snapshot("BoxMain", "main-1-welcome");
}

TEST_F(Journey, OneCardIsMarkedAcrossBothGameLists) {
  ASSERT_NO_FATAL_FAILURE(open());
  // The game lists say what they mark whenever the box names its game.
  box.js("BoxMain",
         "window.marked = {}; addEventListener('message', function (e) {"
         " if (e.data && e.data.kzu === 'marked') window.marked[e.data.list] = e.data.game; }); 0");
  ASSERT_NO_FATAL_FAILURE(pickGame("龙城霸业"));
  EXPECT_TRUE(box.waitJs("BoxMain", "window.marked.index + '|' + window.marked.index1", jsonString("龙城霸业|")));
  ASSERT_NO_FATAL_FAILURE(pickGame("烈焰合击", "game-frame-2", "index1.html"));
  EXPECT_TRUE(box.waitJs("BoxMain", "window.marked.index + '|' + window.marked.index1", jsonString("|烈焰合击")))
      << box.js("BoxMain", "JSON.stringify(window.marked)");
  snapshot("BoxMain", "main-7-one-card");
}

TEST_F(Journey, AWelcomeEntryChoosesItsGameAndZone) {
  ASSERT_NO_FATAL_FAILURE(open());
  expectWelcomeList();
  // The first entry is "龙城霸业 一区 龙腾": the game list picks the game, then its zone is probed.
  EXPECT_TRUE(waitUntil(
      [&] {
        clickZone(0, 0);
        return box.waitJs("BoxMain", kGameName, jsonString("龙城霸业"), 2s);
      },
      30s, 100ms))
      << box.js("BoxMain", kGameName);
  EXPECT_TRUE(box.waitJs("BoxMain", kGameListShown, "true")) << box.js("BoxMain", kListFrame);
  EXPECT_TRUE(box.waitJs("BoxMain", kHint, kConnected, 30s)) << box.js("BoxMain", kHint);
  snapshot("BoxMain", "main-8-welcome-entry");
}

TEST_F(Journey, PickingAGameShowsItsServerListOverTcp) {
  ASSERT_NO_FATAL_FAILURE(open());
  expectWelcomeList();
  ASSERT_NO_FATAL_FAILURE(pickGame("龙城霸业"));
  EXPECT_TRUE(box.waitJs("BoxMain", kGameName, "\"龙城霸业\"", 30s)) << box.js("BoxMain", kGameName);
  EXPECT_TRUE(box.waitJs("BoxMain", kGameListShown, "true")) << box.js("BoxMain", kListFrame);
  EXPECT_EQ(box.js("BoxMain", kHint), "\"请选择分区开始游戏\"");
  // The list came over tcp:// when its zones are there to click.
  EXPECT_TRUE(clickZoneUntil(1, 0, kConnected)) << box.js("BoxMain", kHint);
  snapshot("BoxMain", "main-2-game-chosen");
}

TEST_F(Journey, ZonesAnswerOrFail) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(pickGame("天下第一"));  // its list comes over http://
  ASSERT_TRUE(clickZoneUntil(0, 0, kConnected)) << box.js("BoxMain", kHint);
  EXPECT_EQ(box.js("BoxMain", "document.querySelector('.bottom-panel .start-game-btn').disabled"), "false");
  snapshot("BoxMain", "main-3-zone-connected");
  clickZone(0, 1);  // stopped: refused at once
  EXPECT_TRUE(box.waitJs("BoxMain", kHint, kNotConnected)) << box.js("BoxMain", kHint);
  EXPECT_EQ(box.js("BoxMain", "document.querySelector('.bottom-panel .start-game-btn').disabled"), "true");
}

TEST_F(Journey, OnlyTheLastOfTwoQuickZoneClicksAnswers) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(pickGame("龙城霸业"));
  ASSERT_TRUE(clickZoneUntil(0, 1, kNotConnected)) << box.js("BoxMain", kHint);
  // The crowded zone answers nothing for its whole 2 s; the live one at once.
  box.js("BoxMain", "mbQuery(2, '[0,2]'); mbQuery(2, '[0,0]'); 0");
  EXPECT_TRUE(box.waitJs("BoxMain", kHint, kConnected)) << box.js("BoxMain", kHint);
  // The crowded zone's failure comes after its time-out and must not show.
  EXPECT_FALSE(waitUntil([&] { return box.js("BoxMain", kHint) != kConnected; }, 5s, 100ms))
      << box.js("BoxMain", kHint);
  // Alone, it says that it did not answer, not that it refused.
  clickZone(0, 2);
  EXPECT_TRUE(box.waitJs("BoxMain", kHint, jsonString("服务器没有响应，请稍后重试"))) << box.js("BoxMain", kHint);
  snapshot("BoxMain", "main-3-zone-no-answer");
}

TEST_F(Journey, RegisterAnAccountThenTheSameAgain) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(chooseLiveZone("龙城霸业"));
  ASSERT_NO_FATAL_FAILURE(logInFirst("register"));
  ASSERT_TRUE(box.waitForPage("RegisterAccount", 30s));
  snapshot("RegisterAccount", "page-register");
  const std::vector<std::pair<std::string, std::string>> form = {
      {"reg-number", "player01"}, {"account-password", "pass5678"}, {"password-confirm", "pass5678"},
      {"name", "玩家"},           {"birthday", "1990/01/01"},       {"question1", "问题一"},
      {"answer1", "答案一"},      {"question2", "问题二"},          {"answer2", "答案二"},
      {"email", "p@kzu.local"}};
  const std::string message = "document.getElementById('error-message').textContent";
  submitForm("RegisterAccount", form);
  EXPECT_TRUE(box.waitJs("RegisterAccount", message, "\"注册帐户成功\"", 30s)) << box.js("RegisterAccount", message);
  box.js("RegisterAccount", "document.getElementById('error-message').textContent = ''; 0");
  submitForm("RegisterAccount", form);
  EXPECT_TRUE(box.waitJs("RegisterAccount", message + ".indexOf('账号已经存在，请使用其他账号。') == 0", "true", 30s))
      << box.js("RegisterAccount", message);
  snapshot("RegisterAccount", "page-register-duplicate");
}

TEST_F(Journey, TheQrLoginScansToTheAccountServiceAndVerifiesTheRealName) {
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_TRUE(box.waitJs("BoxMain", kAuthText, "\"未登录/未实名\"")) << box.js("BoxMain", kAuthText);
  // The login text on the main page opens the login page.
  box.js("BoxMain", "document.getElementById('auth-text').click(); 0");
  ASSERT_TRUE(box.waitForPage("vx_login", 30s));
  const std::string address = qrCodeAddress();
  ASSERT_EQ(address.rfind(world->value("account") + "/wx/scan?scene_id=", 0), 0u) << address;
  snapshot("vx_login", "qrlogin-1-qrcode");

  ASSERT_NO_FATAL_FAILURE(scan(address));
  EXPECT_TRUE(box.waitJs("vx_login", kActiveView, "\"view-form\"", 30s)) << box.js("vx_login", kActiveView);
  EXPECT_TRUE(box.waitJs("BoxMain", kAuthText, "\"已登录/未实名\"")) << box.js("BoxMain", kAuthText);
  snapshot("vx_login", "qrlogin-2-form");

  // A number whose check character is wrong: the service's refusal under the form.
  const std::string tip = "document.querySelector('#view-form .tip').textContent";
  submitForm("vx_login", {{"real-name", "张三"}, {"id-card", "110105194912310021"}});
  EXPECT_TRUE(box.waitJs("vx_login", tip, "\"身份证号码格式错误\"", 30s)) << box.js("vx_login", tip);
  EXPECT_EQ(box.js("BoxMain", kAuthText), "\"已登录/未实名\"");
  snapshot("vx_login", "qrlogin-2-form-refused");

  submitForm("vx_login", {{"real-name", "张三"}, {"id-card", kIdCard}});
  EXPECT_TRUE(box.waitJs("vx_login", kActiveView, "\"view-success\"", 30s)) << box.js("vx_login", kActiveView);
  EXPECT_EQ(box.js("vx_login", "document.getElementById('verified-name').textContent"), "\"张**\"");
  EXPECT_TRUE(box.waitJs("BoxMain", kAuthText, "\"已登录/已实名\"")) << box.js("BoxMain", kAuthText);
  snapshot("vx_login", "qrlogin-3-success");
  snapshot("BoxMain", "main-6-logged-in");

  // Switching account clears the login; a fresh code, for a new scene, follows.
  box.js("vx_login", "document.querySelector('#view-success .btn-secondary').click(); 0");
  EXPECT_TRUE(box.waitJs("BoxMain", kAuthText, "\"未登录/未实名\"")) << box.js("BoxMain", kAuthText);
  EXPECT_EQ(box.js("vx_login", kActiveView), "\"view-qrcode\"");
  const std::string next = qrCodeAddress();
  EXPECT_EQ(next.rfind(world->value("account") + "/wx/scan?scene_id=", 0), 0u) << next;
  EXPECT_NE(next, address);
}

TEST_F(Journey, ClosingTheLoginPageWhileTheServiceHangsReturnsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(open());
  const auto asked = [&] {
    const std::string records = accountAdmin("/admin/records?path=/api/index/wxLoginCode");
    size_t n = 0;
    for (size_t at = records.find("\"method\""); at != std::string::npos; at = records.find("\"method\"", at + 1)) ++n;
    return n;
  };
  const size_t before = asked();
  // The next QR code request gets no answer for a minute.
  ASSERT_NE(accountAdmin("/admin/fault?path=/api/index/wxLoginCode&count=1&kind=hang").find("\"code\":0"),
            std::string::npos);
  box.js("BoxMain", "alert('vx_login'); 0");
  ASSERT_TRUE(box.waitForPage("vx_login", 30s));
  ASSERT_TRUE(waitUntil([&] { return asked() > before; }, 30s, 100ms)) << "the page asked for no QR code";
  EXPECT_EQ(box.js("vx_login", kActiveView), "\"view-qrcode\"");
  snapshot("vx_login", "qrlogin-0-waiting");

  const auto closing = std::chrono::steady_clock::now();
  box.js("vx_login", "alert('close'); 0");
  EXPECT_TRUE(waitUntil([&] { return box.js("vx_login", "1").rfind("error: no page", 0) == 0; }, 20s, 50ms));
  // The window answers again well before the hanging request would end.
  EXPECT_EQ(box.js("BoxMain", "1 + 1"), "2");
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 15s);
  EXPECT_TRUE(box.running());
}

// An account service that takes the QR request and never answers: the wait
// ends with the reason at its deadline, and 刷新 asks again and shows the code.
TEST_F(Journey, AHangingServiceEndsTheQrWaitWithAReason) {
  ASSERT_NO_FATAL_FAILURE(open());
  const std::string wait = "document.getElementById('qr-wait').textContent";
  ASSERT_NE(accountAdmin("/admin/fault?path=/api/index/wxLoginCode&count=1&kind=hang").find("\"code\":0"),
            std::string::npos);
  const auto opened = std::chrono::steady_clock::now();
  box.js("BoxMain", "alert('vx_login'); 0");
  ASSERT_TRUE(box.waitForPage("vx_login", 30s));
  EXPECT_TRUE(box.waitJs("vx_login", wait, jsonString("获取二维码超时，请点击刷新重试"), 30s))
      << box.js("vx_login", wait);
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 14s);
  snapshot("vx_login", "qrlogin-0-no-answer");
  box.js("vx_login", "document.getElementById('qr-refresh').click(); 0");
  EXPECT_TRUE(box.waitJs("vx_login", "document.getElementById('qrcode').naturalWidth > 0", "true", 30s));
  EXPECT_EQ(box.js("vx_login", wait), jsonString("正在获取二维码…"));
}

TEST_F(Journey, AQrCodeNobodyScansExpiresAndRefreshBringsANewOne) {
  ASSERT_TRUE(WorldEnvironment::display() != nullptr && WorldEnvironment::display()->ok());
  world = WorldEnvironment::world();
  ASSERT_TRUE(world != nullptr && world->ready());
  ASSERT_TRUE(box.prepare(*world));
  std::ofstream(box.home() / "kzu.ini", std::ios::app) << "qr_expiry_seconds=3\n";
  ASSERT_TRUE(box.restart(WorldEnvironment::display()->display()));
  ASSERT_TRUE(box.waitForPage("BoxMain", 60s)) << box.output();
  const std::string wait = "document.getElementById('qr-wait').textContent";
  const std::string shown = "document.getElementById('qrcode').naturalWidth > 0";
  box.js("BoxMain", "alert('vx_login'); 0");
  ASSERT_TRUE(box.waitForPage("vx_login", 30s));
  ASSERT_TRUE(box.waitJs("vx_login", shown, "true", 30s));
  // Nobody scans: the code goes and the page says why.
  EXPECT_TRUE(box.waitJs("vx_login", wait + " + (" + shown + ")", jsonString("二维码已过期，请点击刷新false"), 30s))
      << box.js("vx_login", wait);
  snapshot("vx_login", "qrlogin-1-expired");
  box.js("vx_login", "document.getElementById('qr-refresh').click(); 0");
  EXPECT_TRUE(box.waitJs("vx_login", shown, "true", 30s));
}

TEST_F(Journey, ChangeAndRetrieveAPassword) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(chooseLiveZone("龙城霸业"));
  const std::string message = "document.getElementById('error-message').textContent";

  box.js("BoxMain", "alert('forgot-pwd'); 0");
  ASSERT_TRUE(box.waitForPage("GetPass", 30s));
  submitForm("GetPass", {{"game-account", "demo"},
                         {"birthday", "1988/08/08"},
                         {"question1", "我的宠物"},
                         {"answer1", "小猫"},
                         {"question2", "我的城市"},
                         {"answer2", "武汉"}});
  // The gate's answer carries the password inside its own text.
  EXPECT_TRUE(box.waitJs("GetPass", message + ".indexOf('demo1234') >= 0", "true", 30s)) << box.js("GetPass", message);
  // The page says the password is on the clipboard: it is.
  if (const fs::path xclip = onPath("xclip"); !xclip.empty()) {
    std::string pasted;
    EXPECT_TRUE(waitUntil(
        [&] {
          pasted = kzu::test::runProgram(xclip, {"-o", "-selection", "clipboard"},
                                         {{"DISPLAY", WorldEnvironment::display()->display()}}, 10s)
                       .output;
          return pasted == "demo1234";
        },
        20s, 200ms))
        << pasted;
  }
  snapshot("GetPass", "page-get-pass");
  box.js("GetPass", "alert('close'); 0");

  box.js("BoxMain", "alert('change-pwd'); 0");
  ASSERT_TRUE(box.waitForPage("ChagePass", 30s));
  const auto change = [&](const std::string& old) {
    submitForm("ChagePass", {{"game-account", "demo"},
                             {"old-password", old},
                             {"new-password", "newpass99"},
                             {"new-password-confirm", "newpass99"}});
  };
  change("wrong");
  // The gate's reason, not a bare "error".
  EXPECT_TRUE(box.waitJs("ChagePass", message, jsonString("输入的原始密码不正确"), 30s))
      << box.js("ChagePass", message);
  snapshot("ChagePass", "page-change-pass-refused");
  change("demo1234");
  EXPECT_TRUE(waitUntil(
      [&] {
        auto m = box.js("ChagePass", message);
        return m != jsonString("输入的原始密码不正确") && m != "\"正在提交，请稍候…\"" && m.size() > 2;
      },
      30s, 100ms))
      << box.js("ChagePass", message);
  snapshot("ChagePass", "page-change-pass");
  // The gate keeps its accounts hex-encoded; the new password is there.
  EXPECT_TRUE(waitUntil(
      [&] {
        return readText(fs::path(world->value("world")) / "gate-accounts.txt").find("6e657770617373393") !=
               std::string::npos;
      },
      10s));
}

TEST_F(Journey, AnLgClientThatLeavesWithoutAnswerEndsTheRegistrationWait) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(chooseLiveZone("天下第一"));  // LG: the client itself registers
  ASSERT_NO_FATAL_FAILURE(logInFirst("register"));
  ASSERT_TRUE(box.waitForPage("RegisterAccount", 30s));
  const std::string message = "document.getElementById('error-message').textContent";
  submitForm("RegisterAccount", {{"reg-number", "player02"},
                                 {"account-password", "pass5678"},
                                 {"password-confirm", "pass5678"},
                                 {"name", "玩家"},
                                 {"birthday", "1990/01/01"},
                                 {"question1", "问题一"},
                                 {"answer1", "答案一"},
                                 {"question2", "问题二"},
                                 {"answer2", "答案二"},
                                 {"email", "p@kzu.local"}});
  // The demo client leaves at once without a report: the page says so, not
  // the deadline's words, and the button is on again.
  EXPECT_TRUE(box.waitJs("RegisterAccount", message, jsonString("游戏客户端已退出，没有返回结果，请重新提交"), 30s))
      << box.js("RegisterAccount", message);
  EXPECT_EQ(box.js("RegisterAccount", "document.getElementById('submit').disabled"), "false");
  const auto lg = startedWith(client("天下第一", "mir-lg"));
  EXPECT_EQ(lg[0].substr(0, 2), "2|") << lg[0];
  snapshot("RegisterAccount", "page-register-client-gone");
}

TEST_F(Journey, StartingEachEngineRunsItsClient) {
  ASSERT_NO_FATAL_FAILURE(open());
  const std::string gate = world->value("gate_port");

  ASSERT_NO_FATAL_FAILURE(chooseLiveZone("龙城霸业"));  // VAD: the start line of the LG engine
  ASSERT_NO_FATAL_FAILURE(logInFirst("start-game"));
  auto vad = startedWith(client("龙城霸业", "mir-vad"));
  ASSERT_EQ(vad.size(), 1u) << vad[0];
  auto f = fields(vad[0], '|');
  ASSERT_EQ(f.size(), 10u) << vad[0];
  EXPECT_EQ(f[0], "1");
  EXPECT_TRUE(isNumber(f[1])) << vad[0];
  EXPECT_EQ(f[2], "demo");
  EXPECT_EQ(f[3], "127.0.0.1");
  EXPECT_EQ(f[4], gate);
  EXPECT_EQ(f[5], "kzu-demo");
  EXPECT_EQ(f[6], "1");
  EXPECT_TRUE(isNumber(f[7]) && isNumber(f[8]) && isNumber(f[9])) << vad[0];

  ASSERT_NO_FATAL_FAILURE(chooseLiveZone("天下第一"));  // LG
  box.js("BoxMain", "alert('start-game'); 0");
  auto lg = startedWith(client("天下第一", "mir-lg"));
  ASSERT_EQ(lg.size(), 1u) << lg[0];
  EXPECT_EQ(fields(lg[0], '|').size(), 10u) << lg[0];
  EXPECT_EQ(lg[0].substr(0, 2), "1|");

  ASSERT_NO_FATAL_FAILURE(chooseLiveZone("烈焰合击"));  // LF: "0", the enciphered line, its CRC-32
  box.js("BoxMain", "alert('start-game'); 0");
  auto lf = startedWith(client("烈焰合击", "mir-lf"));
  ASSERT_EQ(lf.size(), 3u) << lf[0];
  EXPECT_EQ(lf[0], "0");
  const std::string plain = decipherLfCommand(lf[1]);
  EXPECT_EQ(plain.rfind("Run 127.0.0.1 " + gate + " kzu-demo 1 demo ", 0), 0u) << plain;
  EXPECT_EQ(lf[2],
            std::to_string(crc32(0, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size()))));
}

TEST_F(Journey, ADoubleClickOnStartGameStartsOneClient) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(chooseLiveZone("龙城霸业"));
  // Logged in beforehand: the double click is the player's first start.
  box.js("BoxMain", "alert('vx_login'); 0");
  ASSERT_NO_FATAL_FAILURE(logInWithQr(++qrPagesOpened));
  const fs::path vad = client("龙城霸业", "mir-vad");
  box.js("BoxMain", "var b = document.querySelector('.bottom-panel .start-game-btn'); b.click(); b.click(); 0");
  ASSERT_EQ(startedWith(vad).size(), 1u);
  // Every client started has ended (and written its line) before they are counted.
  EXPECT_TRUE(waitUntil([&] { return processWith(vad.string(), vad.string()) == 0; }, 30s, 100ms));
  EXPECT_EQ(lines(readText(vad.string() + ".args.starts")).size(), 1u);
}

TEST_F(Journey, AMissingClientIsDownloadedThenStarted) {
  ASSERT_NO_FATAL_FAILURE(open());
  const fs::path target = client("新区首发", "mir-new.exe");
  ASSERT_FALSE(fs::exists(target));
  ASSERT_NO_FATAL_FAILURE(chooseLiveZone("新区首发"));
  ASSERT_NO_FATAL_FAILURE(logInFirst("start-game"));
  ASSERT_TRUE(box.waitForPage("DownloadGame", 30s));
  // Progress calls from here on are kept in the page to look at.
  box.js("DownloadGame",
         "window.seen = []; var shown = window.updateProgress; window.updateProgress = function (a, b, c) {"
         " window.seen.push([a, b, c]); if (shown) shown(a, b, c); }; 0");
  // The client comes at 1 MiB/s per connection: several progress calls while it
  // does. It is a Windows program: it starts through Wine (the demo's stand-in).
  EXPECT_TRUE(waitUntil(
      [&] {
        return box.js("DownloadGame",
                      "window.seen.some(function (c) { return c[1] > 0 && c[0] > 0 && c[0] <= c[1] &&"
                      " c[2] == 'mir-new'; })") == "true";
      },
      30s, 200ms))
      << box.js("DownloadGame", "JSON.stringify(window.seen)");
  snapshot("DownloadGame", "page-download");
  // Through real Wine the first start prepares the prefix first (tens of seconds).
  auto args = startedWith(target, 240s);
  ASSERT_NE(args, std::vector<std::string>{"(not started)"}) << box.output();
  EXPECT_EQ(fs::file_size(target), fs::file_size(fs::path(world->value("world")) / "dl" / "mir-new.exe"));
  EXPECT_EQ(args.size(), 1u);
  EXPECT_FALSE(fs::exists(target.string() + ".efdindex"));
}

// Body bytes nginx sent for GETs of `uri` from access-log line `from` on.
long long nginxSent(const fs::path& accessLog, const std::string& uri, size_t from) {
  const auto all = lines(readText(accessLog));
  const std::regex line("\"GET " + uri + " HTTP/[0-9.]+\" [0-9]+ ([0-9]+)");
  long long total = 0;
  for (size_t i = from; i < all.size(); ++i) {
    std::smatch m;
    if (std::regex_search(all[i], m, line)) total += std::stoll(m[1]);
  }
  return total;
}

TEST_F(Journey, ADownloadClosedPartWayContinuesWhereItStopped) {
  ASSERT_NO_FATAL_FAILURE(open());
  const fs::path target = client("新区首发", "mir-new.exe");
  const fs::path source = fs::path(world->value("world")) / "dl" / "mir-new.exe";
  const fs::path accessLog = fs::path(world->value("world")) / "run" / "nginx-access.log";
  const size_t logFrom = lines(readText(accessLog)).size();
  ASSERT_NO_FATAL_FAILURE(chooseLiveZone("新区首发"));
  ASSERT_NO_FATAL_FAILURE(logInFirst("start-game"));
  ASSERT_TRUE(box.waitForPage("DownloadGame", 30s));
  const std::string kBytes = "document.getElementById('bytes').textContent";
  const std::string kStatus = "document.getElementById('status').textContent";
  // Part way (the client comes at 1 MiB/s per connection), the player closes the page.
  ASSERT_TRUE(waitUntil(
      [&] {
        return box.js("DownloadGame", "parseInt(document.getElementById('percent').textContent) >= 10") == "true";
      },
      60s, 200ms));
  box.js("DownloadGame", "alert('close'); 0");
  EXPECT_TRUE(waitUntil([&] { return box.js("DownloadGame", "1").rfind("error: no page", 0) == 0; }, 20s, 100ms));
  ASSERT_TRUE(waitUntil([&] { return fs::exists(target.string() + ".efdindex"); }, 20s, 100ms));
  EXPECT_FALSE(fs::exists(target));

  // Started again: the page says it continues and shows what is there from its first line.
  box.js("BoxMain", "alert('start-game'); 0");
  ASSERT_TRUE(box.waitForPage("DownloadGame", 30s, 2));
  const std::string status = box.js("DownloadGame", kStatus);
  EXPECT_EQ(status.rfind("\"继续下载 mir-new", 0), 0u) << status;
  EXPECT_EQ(box.js("DownloadGame", kBytes).rfind("\"0 B", 0), std::string::npos) << box.js("DownloadGame", kBytes);
  snapshot("DownloadGame", "page-download-resumed");
  auto args = startedWith(target, 90s);
  ASSERT_NE(args, std::vector<std::string>{"(not started)"}) << box.output();
  EXPECT_EQ(fs::file_size(target), fs::file_size(source));
  EXPECT_FALSE(fs::exists(target.string() + ".efdindex"));
  // Both opens together fetched the client about once.
  const long long size = static_cast<long long>(fs::file_size(source));
  EXPECT_LE(nginxSent(accessLog, "/dl/mir-new.exe", logFrom), size + size / 10);
}

// Stops a process (SIGSTOP) for as long as it lives; it always goes on afterwards.
class Frozen {
 public:
  explicit Frozen(int pid) : pid_(pid) {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  ~Frozen() { thaw(); }
  void thaw() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = 0;
  }

 private:
  int pid_;
};

TEST_F(Journey, AFrozenDownloadServerShowsTheStallAndNoTimeLeft) {
  ASSERT_NO_FATAL_FAILURE(open());
  const int server = processWith("kzu-dlserver", (fs::path(world->value("world")) / "dl").string());
  ASSERT_GT(server, 0) << "the world's download server is not found";
  ASSERT_NO_FATAL_FAILURE(chooseLiveZone("新区首发"));
  ASSERT_NO_FATAL_FAILURE(logInFirst("start-game"));
  ASSERT_TRUE(box.waitForPage("DownloadGame", 30s));
  const std::string kStatus = "document.getElementById('status').textContent";
  const std::string kFigures =
      "document.getElementById('speed').textContent + '|' + document.getElementById('remaining').textContent";
  ASSERT_TRUE(waitUntil(
      [&] { return box.js("DownloadGame", "parseInt(document.getElementById('percent').textContent) >= 3") == "true"; },
      60s, 100ms));
  Frozen frozen(server);
  EXPECT_TRUE(box.waitJs("DownloadGame", kStatus, jsonString("连接停滞，正在等待服务器并自动重试… mir-new"), 30s))
      << box.js("DownloadGame", kStatus);
  EXPECT_EQ(box.js("DownloadGame", kFigures), jsonString("速度 0 B/s|剩余时间 --"));
  snapshot("DownloadGame", "page-download-stalled");
  frozen.thaw();
  // The server goes on: so does the download, and the page says so.
  EXPECT_TRUE(waitUntil(
      [&] {
        const std::string status = box.js("DownloadGame", kStatus);
        return status.rfind("\"正在下载 mir-new", 0) == 0 || status.rfind("error: no page", 0) == 0 ||
               status == jsonString("正在启动中") || status == jsonString("正在校验文件");
      },
      60s, 200ms))
      << box.js("DownloadGame", kStatus);
}

TEST_F(Journey, TheBlueGameStartsDirectlyWithTheLogoPage) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(pickGame("蓝色沙城"));
  ASSERT_TRUE(box.waitJs("BoxMain", kGameName, "\"蓝色沙城\"", 30s)) << box.js("BoxMain", kGameName);
  EXPECT_TRUE(box.waitJs("BoxMain", kGameListShown, "true")) << box.js("BoxMain", kListFrame);
  EXPECT_TRUE(box.waitJs("BoxMain", "document.querySelector('.bottom-panel .start-game-btn').disabled", "false"));
  // Zones of the blue game are not probed, but the hint names the one picked.
  EXPECT_TRUE(waitUntil(
      [&] {
        clickZone(0, 0);
        return box.waitJs("BoxMain", "/^已选择分区：.*区 (蓝天|碧海)$/.test(" + kHint + ")", "true", 1s);
      },
      30s, 100ms))
      << box.js("BoxMain", kHint);
  snapshot("BoxMain", "main-5-blue-zone");
  ASSERT_NO_FATAL_FAILURE(logInFirst("start-game"));
  ASSERT_TRUE(box.waitForPage("Lf_Logo", 30s));
  auto args = startedWith(client("蓝色沙城", "mir-blue"));
  EXPECT_TRUE(args.empty()) << args[0];
  snapshot("Lf_Logo", "page-logo");
}

TEST_F(Journey, TheSetupLinksOpenInNoticePages) {
  ASSERT_NO_FATAL_FAILURE(open());
  expectWelcomeList();
  box.js("BoxMain", "mbQuery(4, ''); 0");
  ASSERT_TRUE(box.waitForPage("Notice", 30s));
  EXPECT_TRUE(box.waitJs("Notice", "document.getElementById('dynamic-iframe').src",
                         jsonString(world->value("web") + "/logo.html")));
  snapshot("Notice", "page-notice-logo");
  snapshot("BoxMain", "main-4-notice-overlay");
  box.js("BoxMain", "mbQuery(6, ''); 0");
  ASSERT_TRUE(box.waitForPage("Notice", 30s, 2));
  EXPECT_TRUE(box.waitJs("Notice", "document.getElementById('dynamic-iframe').src",
                         jsonString(world->value("web") + "/service.html")));
  snapshot("Notice", "page-notice-service");
}

TEST_F(Journey, BoxInfoGoesToTheBrowserOrIntoANoticePageWhenNoneTakesIt) {
  // An xdg-open of our own first in PATH: it notes the address and answers
  // with the exit code its folder holds (3: no browser to take it).
  const fs::path bin = sandbox.path() / "没有 浏览器";
  fs::create_directories(bin);
  kzu::test::writeText(
      bin / "xdg-open",
      "#!/bin/sh\nd=\"$(dirname \"$0\")\"\necho \"$1\" >> \"$d/opened\"\nexit \"$(cat \"$d/code\")\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  kzu::test::writeText(bin / "code", "0");
  const char* path = std::getenv("PATH");
  box.extraEnvironment["PATH"] = bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  ASSERT_NO_FATAL_FAILURE(open());
  const std::string address = world->value("web") + "/boxinfo.html";
  const auto opened = [&] {
    return fs::exists(bin / "opened") ? lines(readText(bin / "opened")) : std::vector<std::string>{};
  };

  box.js("BoxMain", "document.getElementById('link-info').click(); 0");
  EXPECT_TRUE(waitUntil([&] { return opened().size() == 1; }, 30s, 100ms));
  EXPECT_EQ(opened(), std::vector<std::string>{address});

  kzu::test::writeText(bin / "code", "3");
  box.js("BoxMain", "document.getElementById('link-info').click(); 0");
  ASSERT_TRUE(box.waitForPage("Notice", 30s));
  EXPECT_TRUE(box.waitJs("Notice", "document.getElementById('dynamic-iframe').src", jsonString(address)));
  EXPECT_EQ(opened().size(), 2u);
  snapshot("Notice", "page-notice-box-info");
}

// A display of its own with a small window manager (openbox), for the
// journeys that need one: closing through the window manager, minimising,
// focus. Shared by those journeys; the others keep the bare display.
class WindowJourney : public Journey {
 protected:
  static void SetUpTestSuite() {
    // XvfbDisplay points DISPLAY at the new display; the other journeys name theirs.
    const char* before = std::getenv("DISPLAY");
    const std::string saved = before != nullptr ? before : "";
    xvfb_ = std::make_unique<kzu::ui::test::XvfbDisplay>();
    if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
    if (!xvfb_->ok() || onPath("openbox").empty() || onPath("xdotool").empty()) return;
    wmPid_ = fork();
    if (wmPid_ == 0) {
      setenv("DISPLAY", xvfb_->display().c_str(), 1);
      execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The manager is up once it names its check window on the root.
    waitUntil(
        [] {
          return x("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
        },
        20s, 100ms);
  }
  static void TearDownTestSuite() {
    if (wmPid_ > 0) {
      kill(wmPid_, SIGTERM);
      waitpid(wmPid_, nullptr, 0);
    }
    xvfb_.reset();
  }
  void SetUp() override {
    if (wmPid_ <= 0) GTEST_SKIP() << "openbox and xdotool are needed (scripts/install-deps)";
  }

  static std::string display() { return xvfb_->display(); }
  // Runs an X tool on this display; its output.
  static std::string x(const std::string& tool, const std::vector<std::string>& args) {
    return kzu::test::runProgram(onPath(tool), args, {{"DISPLAY", xvfb_->display()}}, 20s).output;
  }
  // The box's windows that are mapped, as xdotool names them.
  std::vector<std::string> visibleWindows() {
    return lines(x("xdotool", {"search", "--onlyvisible", "--pid", std::to_string(box.pid())}));
  }
  std::string mainWindow() {
    std::vector<std::string> shown;
    waitUntil([&] { return (shown = visibleWindows()).size() == 1; }, 20s, 100ms);
    return shown.size() == 1 ? shown.front() : std::string();
  }
  std::string activeWindow() {
    auto answer = lines(x("xdotool", {"getactivewindow"}));
    return answer.empty() ? std::string() : answer.front();
  }

  static inline std::unique_ptr<kzu::ui::test::XvfbDisplay> xvfb_;
  static inline int wmPid_ = 0;
};

// However the main window goes, the box ends as after its own close button:
// its dialogs go with it, the lock is free, and the next start shows the box.
TEST_F(WindowJourney, TheMainWindowGoingAwayInAnyWayEndsTheBox) {
  struct Case {
    const char* how;
    bool withDialog;
  };
  const Case cases[] = {{"alt+F4", false}, {"alt+F4", true}, {"windowclose", false}, {"windowclose", true}};
  ASSERT_NO_FATAL_FAILURE(open(false, display()));
  int started = 1;
  int dialogs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + (c.withDialog ? " with a dialog open" : ""));
    const std::string main = mainWindow();
    ASSERT_FALSE(main.empty()) << x("xdotool", {"search", "--pid", std::to_string(box.pid())});
    if (c.withDialog) {
      box.js("BoxMain", "alert('forgot-pwd'); 0");
      ASSERT_TRUE(box.waitForPage("GetPass", 30s, ++dialogs));
      ASSERT_TRUE(waitUntil([&] { return visibleWindows().size() == 2; }, 20s, 100ms));
    }
    if (std::string(c.how) == "windowclose") {
      // Destroyed by another client, as desktop tools can do.
      x("xdotool", {"windowclose", main});
    } else {
      x("xdotool", {"windowactivate", "--sync", main});
      x("xdotool", {"key", "--clearmodifiers", "alt+F4"});
    }
    ASSERT_TRUE(box.waitForExit(20s)) << "the box runs on without its window";
    ASSERT_TRUE(box.restart(display()));
    ++started;
    ASSERT_TRUE(box.waitForPage("BoxMain", 60s, started)) << box.output();
  }
}

// A second start hands over to the running box, which comes forward from
// being minimised; the second start leaves as before, with its log line.
TEST_F(WindowJourney, ASecondStartBringsTheRunningBoxForward) {
  ASSERT_NO_FATAL_FAILURE(open(false, display()));
  const std::string main = mainWindow();
  ASSERT_FALSE(main.empty());
  // The desktop lists the box by its name.
  EXPECT_EQ(x("xdotool", {"getwindowname", main}), "kzu游戏盒子\n");
  x("xdotool", {"windowminimize", "--sync", main});
  ASSERT_TRUE(waitUntil([&] { return visibleWindows().empty(); }, 20s, 100ms));

  const fs::path log = sandbox / "second start.txt";
  EXPECT_EQ(box.startAgain(display(), log, 20s), std::optional<int>(0)) << readText(log);
  EXPECT_NE(readText(log).find("程序已在运行中，退出"), std::string::npos) << readText(log);
  EXPECT_TRUE(waitUntil([&] { return visibleWindows() == std::vector<std::string>{main}; }, 20s, 100ms))
      << "the box stayed minimised";
  EXPECT_TRUE(waitUntil([&] { return activeWindow() == main; }, 20s, 100ms)) << activeWindow();
  EXPECT_TRUE(box.running());
  snapshot("BoxMain", "main-6-forward");
}

// The title bar drags the window wherever it has no control of its own: the
// empty stretch between the hall tabs and the links too, not only the logo;
// and the window is never smaller than its page.
TEST_F(WindowJourney, TheWholeTitleBarDragsTheWindowAndItKeepsAMinimumSize) {
  ASSERT_NO_FATAL_FAILURE(open(false, display()));
  const std::string main = mainWindow();
  ASSERT_FALSE(main.empty());
  const auto position = [&] {
    const auto shell = x("xdotool", {"getwindowgeometry", "--shell", main});
    std::smatch m;
    std::regex_search(shell, m, std::regex("X=(-?[0-9]+)\\s+Y=(-?[0-9]+)"));
    return m.empty() ? std::pair<int, int>{-1, -1} : std::pair<int, int>{std::stoi(m[1]), std::stoi(m[2])};
  };
  const auto before = position();
  // The stretch right of 使用说明: no control there.
  x("xdotool",
    {"mousemove", "--window", main, "720",   "26",  "mousedown",          "1",  "sleep", "0.3", "mousemove_relative",
     "--",        "30",       "20", "sleep", "0.3", "mousemove_relative", "--", "30",    "20",  "sleep",
     "0.3",       "mouseup",  "1"});
  std::pair<int, int> after;
  EXPECT_TRUE(waitUntil([&] { return (after = position()) != before; }, 10s, 100ms))
      << "the window stayed at " << before.first << "," << before.second;
  EXPECT_GT(after.first, before.first);
  EXPECT_GT(after.second, before.second);

  // Nor can it be made smaller than the page needs: the window manager is told so.
  const std::string hints = x("xprop", {"-id", main, "WM_NORMAL_HINTS"});
  EXPECT_NE(hints.find("minimum size: 1260 by 729"), std::string::npos) << hints;
}

// The pixels (8-bit RGB rows) of a kzu-xshot picture: one IDAT, no filters.
struct Picture {
  int width = 0, height = 0;
  std::string rgb;
  // Mean brightness (0-255) of a rectangle.
  double brightness(int left, int top, int w, int h) const {
    double sum = 0;
    int n = 0;
    for (int y = std::max(0, top); y < std::min(height, top + h); ++y) {
      for (int x = std::max(0, left); x < std::min(width, left + w); ++x, ++n) {
        const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (y * (1 + 3 * width) + 1 + 3 * x);
        sum += (p[0] + p[1] + p[2]) / 3.0;
      }
    }
    return n > 0 ? sum / n : -1;
  }
};

std::optional<Picture> readXShot(const fs::path& png) {
  const std::string bytes = readText(png);
  const auto u32 = [&](size_t at) {
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
  };
  Picture picture;
  std::string packed;
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const uint32_t size = u32(at);
    const std::string type = bytes.substr(at + 4, 4);
    if (at + 12 + size > bytes.size()) return std::nullopt;
    if (type == "IHDR") {
      picture.width = static_cast<int>(u32(at + 8));
      picture.height = static_cast<int>(u32(at + 12));
    } else if (type == "IDAT") {
      packed += bytes.substr(at + 8, size);
    }
    at += 12 + size;
  }
  uLongf size = static_cast<uLongf>(picture.height) * (1 + 3 * static_cast<uLongf>(picture.width));
  picture.rgb.resize(size);
  if (size == 0 || uncompress(reinterpret_cast<Bytef*>(picture.rgb.data()), &size,
                              reinterpret_cast<const Bytef*>(packed.data()), packed.size()) != Z_OK) {
    return std::nullopt;
  }
  return picture;
}

TEST_F(WindowJourney, TheResolutionListOpensInThePagesDarkColours) {
  ASSERT_NO_FATAL_FAILURE(open(false, display()));
  const std::string main = mainWindow();
  ASSERT_FALSE(main.empty());
  // Where the 分辨率 list sits in the window, in whole pixels: "left top width height".
  const auto rect = fields(jsonText(box.js("BoxMain",
                                           "var r = document.getElementById('resolution-select')"
                                           ".getBoundingClientRect(); [r.left, r.top, r.width, r.height]"
                                           ".map(Math.round).join(' ')"))
                               .value_or(""),
                           ' ');
  ASSERT_EQ(rect.size(), 4u);
  const int left = std::stoi(rect[0]), top = std::stoi(rect[1]), width = std::stoi(rect[2]),
            height = std::stoi(rect[3]);
  x("xdotool",
    {"mousemove", "--window", main, std::to_string(left + width / 2), std::to_string(top + height / 2), "click", "1"});
  // The list pops up as a window of its own (a menu of the box's process).
  ASSERT_TRUE(waitUntil([&] { return visibleWindows().size() >= 2; }, 20s, 100ms));
  const char* keep = std::getenv("KZU_UI_SNAPSHOT_DIR");
  const fs::path shot =
      (keep != nullptr && *keep != '\0' ? fs::path(keep) : sandbox.path()) / "screen-resolution-list.png";
  const auto taken = kzu::test::runProgram(kzu::test::builtBinary("tools/kzu-xshot/kzu-xshot"), {shot.string()},
                                           {{"DISPLAY", display()}}, 20s);
  ASSERT_EQ(taken.exitCode, 0) << taken.output;
  std::printf("snapshot screen: %s\n", shot.c_str());
  const auto picture = readXShot(shot);
  ASSERT_TRUE(picture.has_value());
  // The menu's own window: dark like the page, not a white sheet.
  std::string menu;
  for (const std::string& id : visibleWindows()) {
    if (id != main) menu = id;
  }
  const auto shell = x("xdotool", {"getwindowgeometry", "--shell", menu});
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(shell, m, std::regex("X=(-?[0-9]+)\\s+Y=(-?[0-9]+)\\s+WIDTH=([0-9]+)\\s+HEIGHT=([0-9]+)")))
      << shell;
  const double brightness = picture->brightness(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]));
  EXPECT_GE(brightness, 0);
  EXPECT_LT(brightness, 100) << "the list is drawn light (mean brightness " << brightness << ")";
  x("xdotool", {"key", "Escape"});
}

TEST_F(Journey, AHostileSetupChangesNothing) {
  const fs::path outside = sandbox.path();
  ASSERT_NO_FATAL_FAILURE(open(true));
  const std::vector<fs::path> ownFolders = {box.home() / "lander", sandbox / "auto",  sandbox / "snapshots",
                                            sandbox / "user",      sandbox / "cache", sandbox / "run"};
  const auto before = tree(outside, ownFolders);
  expectWelcomeList();
  const std::vector<std::string> games = {"../../../逃逸", "名字'\"</script><script>alert('close')</script>", "..",
                                          "蓝\\'); alert('close'); //"};
  for (const auto& game : games) {
    SCOPED_TRACE(game);
    pickGame(game, "game-frame-2", "hostile.html");
    EXPECT_TRUE(box.waitJs("BoxMain", kGameName, jsonString(game), 20s)) << box.js("BoxMain", kGameName);
    clickZone(0, 0);
    box.js("BoxMain", "alert('start-game'); 0");
    box.js("BoxMain", "alert('register'); 0");
  }
  for (int code : {4, 6, 9}) box.js("BoxMain", "mbQuery(" + std::to_string(code) + ", ''); 0");
  // Still the same box, still answering.
  EXPECT_EQ(box.js("BoxMain", "1 + 1"), "2");
  EXPECT_TRUE(box.running());
  EXPECT_NE(box.js("BoxMain", "document.getElementById('game-frame-1').src"), "\"javascript:alert('close')\"");
  // The setup's links are javascript: addresses: no notice page may show one.
  EXPECT_NE(box.js("Notice", "document.getElementById('dynamic-iframe').src.indexOf('javascript:')"), "0");
  snapshot("BoxMain", "main-5-hostile");
  EXPECT_TRUE(box.running());
  auto after = tree(outside, ownFolders);
  std::vector<std::string> added;
  for (const auto& p : after) {
    if (!before.count(p) && p.rfind(fs::relative(box.home(), outside).string(), 0) != 0) added.push_back(p);
  }
  EXPECT_TRUE(added.empty()) << added.front();
  for (const auto& p : after) EXPECT_EQ(p.find("逃逸"), std::string::npos) << p;
  EXPECT_FALSE(fs::exists(outside / "逃逸_tmp"));
  EXPECT_FALSE(fs::exists(box.home().parent_path() / "逃逸_tmp"));
}

// The player's own box: zone figures, 我的收藏 over a restart, the help and
// settings pages with their keys.
// What the list frame says it shows (it is a document of its own origin).
const std::string kFigures =
    "(window.kzuListShows ? kzuListShows.figures : []).map(t => t.endsWith(' ms') ? 'ms' : t).join('|')";
const std::string kListSelected = "window.kzuListShows ? kzuListShows.selected : ''";

TEST_F(Journey, TheServerListShowsEachZonesConnectTime) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(pickGame("天下第一"));
  ASSERT_TRUE(box.waitJs("BoxMain", kGameListShown, "true", 30s)) << box.js("BoxMain", kListFrame);
  // Live, stopped, never answering (its tries end by the deadline), live.
  EXPECT_TRUE(box.waitJs("BoxMain", kFigures, "\"ms|×|×|ms\"", 30s)) << box.js("BoxMain", kFigures);
  snapshot("BoxMain", "main-zone-figures");
}

TEST_F(Journey, AStarredGameComesBackAfterARestartInOneClick) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(chooseLiveZone("天下第一"));
  const std::string star = "document.getElementById('favourite-star').textContent";
  EXPECT_TRUE(box.waitJs("BoxMain", star, "\"☆\""));
  box.js("BoxMain", "document.getElementById('favourite-star').click(); 0");
  EXPECT_TRUE(box.waitJs("BoxMain", star, "\"★\"")) << box.js("BoxMain", star);

  box.js("BoxMain", "alert('close'); 0");
  ASSERT_TRUE(box.waitForExit(30s));
  ASSERT_TRUE(box.restart(WorldEnvironment::display()->display()));
  ASSERT_TRUE(box.waitForPage("BoxMain", 60s, 2)) << box.output();
  expectWelcomeList();
  box.js("BoxMain", "document.querySelector('.top-img.collection').click(); 0");
  EXPECT_TRUE(box.waitJs("BoxMain", kListFrame, "\"server_list/kept.html\"", 30s)) << box.js("BoxMain", kListFrame);
  snapshot("BoxMain", "main-kept-games");
  // One click on the entry (it reaches the box as query 10): the game, its
  // list and the zone, checked and marked.
  box.js("BoxMain", "mbQuery(10, 'f:0'); 0");
  EXPECT_TRUE(box.waitJs("BoxMain", kGameName, "\"天下第一\"", 30s)) << box.js("BoxMain", kGameName);
  EXPECT_TRUE(box.waitJs("BoxMain", kHint, kConnected, 30s)) << box.js("BoxMain", kHint);
  EXPECT_TRUE(box.waitJs("BoxMain", kListSelected, "\"一区 龙腾\"", 30s)) << box.js("BoxMain", kListSelected);
  EXPECT_TRUE(box.waitJs("BoxMain", star, "\"★\""));
}

TEST_F(Journey, TheHelpAndSettingsPagesOpenAndEscCloses) {
  ASSERT_NO_FATAL_FAILURE(open());
  const std::string overlay = "document.getElementById('overlay').classList.contains('shown')";
  const std::string escape = "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); 0";
  box.js("BoxMain", "document.querySelector('.top-img.manual').click(); 0");
  ASSERT_TRUE(box.waitForPage("BoxHelp", 30s));
  EXPECT_EQ(box.js("BoxHelp", "document.querySelector('.title-bar .title').textContent"), "\"使用说明\"");
  EXPECT_TRUE(box.waitJs("BoxMain", overlay, "true"));
  snapshot("BoxHelp", "page-help");
  box.js("BoxHelp", escape);
  EXPECT_TRUE(box.waitJs("BoxMain", overlay, "false")) << "Esc did not close the help page";

  box.js("BoxMain", "document.querySelector('.settings-btn').click(); 0");
  ASSERT_TRUE(box.waitForPage("BoxSettingsPage", 30s));
  EXPECT_TRUE(box.waitJs("BoxSettingsPage", "document.getElementById('download_limit_kib').value", "\"0\""));
  EXPECT_EQ(box.js("BoxSettingsPage", "document.activeElement.id"), "\"download_limit_kib\"");
  snapshot("BoxSettingsPage", "page-settings");
  box.js("BoxSettingsPage",
         "document.getElementById('download_limit_kib').value = '512';"
         "document.getElementById('zone_latency').checked = false;"
         "document.getElementById('save').click(); 0");
  EXPECT_TRUE(box.waitJs("BoxSettingsPage", "document.getElementById('status').textContent", "\"已保存\""));
  box.js("BoxSettingsPage", escape);
  EXPECT_TRUE(box.waitJs("BoxMain", overlay, "false")) << "Esc did not close the settings page";
  const std::string ini = readText(box.home() / "kzu.ini");
  EXPECT_NE(ini.find("download_limit_kib=512"), std::string::npos) << ini;
  EXPECT_NE(ini.find("zone_latency=0"), std::string::npos) << ini;
  // The keys the page does not show are still there.
  EXPECT_NE(ini.find("web_setup_url="), std::string::npos) << ini;

  // After a restart the page shows the saved values.
  box.js("BoxMain", "alert('close'); 0");
  ASSERT_TRUE(box.waitForExit(30s));
  ASSERT_TRUE(box.restart(WorldEnvironment::display()->display()));
  ASSERT_TRUE(box.waitForPage("BoxMain", 60s, 2)) << box.output();
  box.js("BoxMain", "alert('settings'); 0");
  ASSERT_TRUE(box.waitForPage("BoxSettingsPage", 30s, 2));
  EXPECT_TRUE(box.waitJs("BoxSettingsPage", "document.getElementById('download_limit_kib').value", "\"512\""));
  EXPECT_EQ(box.js("BoxSettingsPage", "document.getElementById('zone_latency').checked"), "false");
}

// Real keys on the display (xdotool): into the zone list with Tab, the arrows
// walk its zones, Enter chooses one; Enter on 注册账号 opens its dialog page
// and Esc closes it. (The game lists are pages of the setup's own site.)
TEST_F(WindowJourney, TheKeyboardChoosesAZoneAndOpensAndClosesADialogPage) {
  ASSERT_NO_FATAL_FAILURE(open(false, display()));
  const std::string main = mainWindow();
  ASSERT_FALSE(main.empty());
  ASSERT_NO_FATAL_FAILURE(pickGame("天下第一"));
  ASSERT_TRUE(box.waitJs("BoxMain", kGameListShown, "true", 30s)) << box.js("BoxMain", kListFrame);
  // The list frame has loaded once it answers the box's message.
  ASSERT_TRUE(box.waitJs("BoxMain", "window.kzuListShows !== null", "true", 30s));
  x("xdotool", {"windowactivate", "--sync", main});
  const auto keys = [&](std::vector<std::string> names) {
    std::vector<std::string> args{"key", "--clearmodifiers", "--delay", "150"};
    args.insert(args.end(), names.begin(), names.end());
    x("xdotool", args);
  };
  box.js("BoxMain", "document.getElementById('server-list-frame').focus(); 0");
  keys({"Tab", "Down", "Return"});  // the second zone: stopped
  EXPECT_TRUE(box.waitJs("BoxMain", kHint, kNotConnected, 30s)) << box.js("BoxMain", kHint);
  keys({"Up", "Return"});  // back to the first: live
  EXPECT_TRUE(box.waitJs("BoxMain", kHint, kConnected, 30s)) << box.js("BoxMain", kHint);
  snapshot("BoxMain", "main-keyboard-zone");

  // The demo setup asks for the real name before a registration: Enter on
  // 注册账号 opens the QR login page first; 找回密码 opens its own page. Esc
  // closes each, and the keys work in the main window again after it.
  const std::string overlay = "document.getElementById('overlay').classList.contains('shown')";
  for (const auto& [button, page] : {std::pair<std::string, std::string>{".register-btn", "vx_login"},
                                     std::pair<std::string, std::string>{".forgot-pwd-btn", "GetPass"}}) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == main; }, 20s, 100ms)) << activeWindow();
    box.js("BoxMain", "document.querySelector('" + button + "').focus(); 0");
    keys({"Return"});
    ASSERT_TRUE(box.waitForPage(page, 30s)) << "Enter did not open the page";
    EXPECT_TRUE(box.waitJs("BoxMain", overlay, "true"));
    keys({"Escape"});
    EXPECT_TRUE(box.waitJs("BoxMain", overlay, "false")) << "Esc did not close the page";
  }
}

}  // namespace
