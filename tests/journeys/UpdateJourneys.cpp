// The box's own update as a player meets it, in the demo world: the setup
// offers a newer box, the box fetches its signed release statement and the
// package in the background, shows the new-version page beside the main page
// meanwhile, prepares update/kzu, and the next start replaces the program
// through the launcher. A release its statement does not vouch for prepares
// nothing and keeps the program; one that does not start is given up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/journeys/JourneyWorld.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kzu::journeys::Box;
using kzu::journeys::DemoWorld;
using kzu::journeys::jsonString;
using kzu::test::readText;
using kzu::test::waitUntil;

// One world for every journey of this program; each box has a main folder of its own.
struct World {
  kzu::ui::test::XvfbDisplay display;
  kzu::test::Sandbox sandbox{"kzu-update-journey"};
  DemoWorld world{sandbox / "demo world", sandbox / "world home"};
};

World& world() {
  static World* shared = new World();  // ended by TearDownTestSuite
  return *shared;
}

int countLines(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  int n = 0;
  for (std::string l; std::getline(in, l);) n += l == line ? 1 : 0;
  return n;
}

bool executable(const fs::path& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

// A box in the world whose kzu.ini names one of the world's setup texts, with
// the world's update key or none, installed as version 1.6.
class UpdatingBox {
 public:
  UpdatingBox(const std::string& setupUrl, bool withKey) : box_(sandbox_.path()) {
    ready_ = box_.prepare(world().world);
    std::istringstream in(readText(box_.home() / "kzu.ini"));
    std::string ini;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("web_setup_url=", 0) == 0) line = "web_setup_url=" + setupUrl;
      if (line.rfind("update_public_key=", 0) == 0 && !withKey) continue;
      ini += line + "\n";
    }
    kzu::test::writeText(box_.home() / "kzu.ini", ini + "update_log=1\n");
    kzu::test::writeText(box_.home() / "update.ini", "[App]\nversion=1.6\n");
  }
  bool start() { return ready_ && box_.restart(world().display.display()); }
  ~UpdatingBox() {
    if (!kzu::test::processesRunningFrom(box_.home()).empty()) box_.command("quit", 10s);
    if (!waitUntil([&] { return kzu::test::processesRunningFrom(box_.home()).empty(); }, 15s, 100ms)) {
      for (int pid : kzu::test::processesRunningFrom(box_.home())) kill(pid, SIGKILL);
    }
  }

  Box& box() { return box_; }
  fs::path home() const { return box_.home(); }
  std::string events() const { return readText(sandbox_.path() / "auto" / "events.log"); }
  bool waitEvent(const std::string& line, std::chrono::milliseconds timeout, int times = 1) {
    return waitUntil([&] { return countLines(events(), line) >= times; }, timeout, 100ms);
  }
  // Every update_log_*.txt of the main folder.
  std::string updateLog() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(box_.home(), ec))
      if (entry.path().filename().string().rfind("update_log_", 0) == 0) text += readText(entry.path());
    return text;
  }

 private:
  kzu::test::Sandbox sandbox_{"kzu-update-box"};
  Box box_;
  bool ready_ = false;
};

class UpdateJourney : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { delete &world(); }
  void SetUp() override {
    ASSERT_TRUE(world().display.ok());
    ASSERT_TRUE(world().world.ready());
  }
  static std::string value(const std::string& name) { return world().world.value(name); }
  static std::string journeyBox() { return readText(kzu::test::builtBinary("tests/journeys/kzu-journey")); }

  void snapshot(Box& box, const std::string& page, const std::string& name) {
    fs::path png = box.snapshot(page, name);
    if (!png.empty()) std::printf("snapshot %s: %s\n", page.c_str(), png.c_str());
    std::fflush(stdout);  // before a fork copies the buffer
  }
};

TEST_F(UpdateJourney, ANewerBoxIsDownloadedVerifiedPreparedAndTakesOverAtTheNextStart) {
  UpdatingBox updating(value("update_setup"), true);
  Box& box = updating.box();
  const std::string package = readText(value("update_package"));
  ASSERT_FALSE(package.empty());
  ASSERT_TRUE(updating.start());

  // The setup offers 1.7: the new-version page shows over the main page while it comes.
  ASSERT_TRUE(updating.waitEvent("box-update downloading", 60s)) << updating.events() << box.output();
  ASSERT_TRUE(box.waitForPage("DBox", 30s)) << updating.events();
  snapshot(box, "DBox", "update-1-new-version");
  snapshot(box, "BoxMain", "update-2-main-while-downloading");
  ASSERT_TRUE(updating.waitEvent("box-update prepared", 90s)) << updating.events() << updating.updateLog();
  const std::string events = updating.events();
  EXPECT_LT(events.find("box-update downloaded"), events.find("box-update verified"));
  EXPECT_LT(events.find("box-update verified"), events.find("box-update prepared"));

  // update/kzu is the package, executable, with its version file; the temp file is gone.
  const fs::path prepared = updating.home() / "update" / "kzu";
  EXPECT_EQ(readText(prepared), package);
  EXPECT_TRUE(executable(prepared));
  EXPECT_EQ(readText(updating.home() / "update" / "kzu.version").substr(0, 4), "1.7\n");
  EXPECT_FALSE(fs::exists(updating.home() / "kzu.temp"));
  EXPECT_FALSE(fs::exists(updating.home() / "kzu.temp.efdindex"));
  EXPECT_EQ(readText(updating.home() / "kzu"), journeyBox()) << "replaced only at the next start";
  // The update ended: its page is gone and the main page answers.
  EXPECT_TRUE(waitUntil([&] { return box.js("DBox", "1") == "error: no page DBox"; }, 10s, 100ms));
  EXPECT_EQ(box.js("BoxMain", "1 + 1"), "2");

  // The next start: the main program hands over to the launcher in update/,
  // which puts the package in place, records 1.7 and starts the new program.
  ASSERT_EQ(box.command("quit"), "ok");
  ASSERT_TRUE(waitUntil([&] { return kzu::test::processesRunningFrom(updating.home()).empty(); }, 30s, 100ms));
  ASSERT_TRUE(box.restart(world().display.display()));
  ASSERT_TRUE(box.waitForPage("BoxMain", 90s, 2)) << updating.updateLog();
  EXPECT_EQ(readText(updating.home() / "kzu"), package);
  EXPECT_TRUE(executable(updating.home() / "kzu"));
  EXPECT_NE(readText(updating.home() / "update.ini").find("version=1.7"), std::string::npos)
      << readText(updating.home() / "update.ini");
  EXPECT_TRUE(waitUntil([&] { return !fs::exists(updating.home() / "update"); }, 30s, 100ms));
  // The new box shows the same setup and, being 1.7 itself, fetches nothing more.
  const std::string frame2 = "document.getElementById('game-frame-2').src";
  EXPECT_TRUE(box.waitJs("BoxMain", frame2, jsonString(value("web") + "/index1.html"), 30s))
      << box.js("BoxMain", frame2);
  EXPECT_NE(updating.updateLog().find("本地版本: 1.7"), std::string::npos) << updating.updateLog();
  EXPECT_EQ(countLines(updating.events(), "box-update downloading"), 1) << updating.events();
}

TEST_F(UpdateJourney, ReleasesTheStatementDoesNotVouchForPrepareNothing) {
  struct Case {
    const char* what;
    const char* setup;  // world.env name of the setup text
    bool withKey;
    const char* logged;
  };
  const Case cases[] = {
      {"wrong signature", "update_setup_wrong_signature", true, "signature does not verify"},
      {"missing statement", "update_setup_unsigned", true, "签名文件无法下载"},
      {"older release offered as higher", "update_setup_downgrade", true,
       "release statement is for version 1.5, offered 9.9"},
      {"no key configured", "update_setup", false, "no update_public_key"},
  };
  // The boxes run side by side: each has its own main folder.
  std::vector<std::unique_ptr<UpdatingBox>> boxes;
  for (const Case& c : cases) {
    boxes.push_back(std::make_unique<UpdatingBox>(value(c.setup), c.withKey));
    ASSERT_TRUE(boxes.back()->start());
  }
  const std::string original = journeyBox();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    UpdatingBox& updating = *boxes[i];
    ASSERT_TRUE(updating.waitEvent("box-update signature-rejected", 120s)) << updating.events() << updating.updateLog();
    EXPECT_EQ(updating.events().find("box-update verified"), std::string::npos);
    EXPECT_NE(updating.updateLog().find(cases[i].logged), std::string::npos) << updating.updateLog();
    EXPECT_FALSE(fs::exists(updating.home() / "update" / "kzu"));
    EXPECT_FALSE(fs::exists(updating.home() / "update" / "kzu.version"));
    EXPECT_FALSE(fs::exists(updating.home() / "kzu.temp"));
    EXPECT_EQ(readText(updating.home() / "kzu"), original);
    EXPECT_NE(readText(updating.home() / "update.ini").find("version=1.6\n"), std::string::npos);
    EXPECT_TRUE(waitUntil([&] { return updating.box().js("DBox", "1") == "error: no page DBox"; }, 10s, 100ms));
    EXPECT_EQ(updating.box().js("BoxMain", "1 + 1"), "2");
  }
}

TEST_F(UpdateJourney, AnUpdateBehindARedirectOrAQueryStringIsPrepared) {
  const char* setups[] = {"update_setup_redirect", "update_setup_query"};
  std::vector<std::unique_ptr<UpdatingBox>> boxes;
  for (const char* setup : setups) {
    boxes.push_back(std::make_unique<UpdatingBox>(value(setup), true));
    ASSERT_TRUE(boxes.back()->start());
  }
  const std::string package = readText(value("update_package"));
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(setups[i]);
    ASSERT_TRUE(boxes[i]->waitEvent("box-update prepared", 120s)) << boxes[i]->events() << boxes[i]->updateLog();
    EXPECT_EQ(readText(boxes[i]->home() / "update" / "kzu"), package);
  }
}

TEST_F(UpdateJourney, WhileAnUpdateTricklesInTheBoxAnswersAndItsPageCanBeClosed) {
  UpdatingBox updating(value("update_setup_trickle"), true);
  Box& box = updating.box();
  ASSERT_TRUE(updating.start());
  ASSERT_TRUE(updating.waitEvent("box-update downloading", 60s)) << updating.events();
  ASSERT_TRUE(box.waitForPage("DBox", 30s)) << updating.events();
  // The page shows how far the package came of the size its statement gives
  // (at 1 KiB/s the engine reports stored bytes in blocks: the count may stay 0 a while).
  const std::string progress = "(document.getElementById('box-update-progress')||{}).textContent";
  ASSERT_TRUE(waitUntil(
      [&] {
        const std::string text = box.js("DBox", progress);
        return text.find("已下载") != std::string::npos && text.find(" MiB (") != std::string::npos;
      },
      60s, 200ms))
      << box.js("DBox", progress);
  snapshot(box, "DBox", "update-3-trickling");

  // The player goes on while the update comes: chooses a game, probes a zone,
  // opens the account pages. Each command answers within 200 ms (the
  // automation channel itself polls every 50 ms on each side); the median of
  // the round trips is taken, for a loaded machine.
  ASSERT_TRUE(box.waitForPage("BoxMain", 30s));
  std::vector<std::chrono::steady_clock::duration> trips;
  auto timed = [&](const std::string& page, const std::string& script) {
    const auto begin = std::chrono::steady_clock::now();
    const std::string answer = box.js(page, script);
    trips.push_back(std::chrono::steady_clock::now() - begin);
    return answer;
  };
  const std::string gameName = "document.getElementById('game-name').textContent";
  const std::string hint = "document.getElementById('game-info-hint').textContent";
  const std::string frame = "document.getElementById('game-frame-1').src";
  ASSERT_TRUE(waitUntil([&] { return box.js("BoxMain", frame).find("index.html") != std::string::npos; }, 30s, 100ms));
  // Chooses a game in its list page, as a click on its card does.
  EXPECT_EQ(timed("BoxMain", frame + " = " + frame + ".split('#')[0] + '#pick=' + encodeURIComponent('龙城霸业'); 1"),
            "1");
  EXPECT_TRUE(box.waitJs("BoxMain", gameName, jsonString("龙城霸业"), 30s)) << box.js("BoxMain", gameName);
  // Probes a zone: the list arrives after the choice; until then a click does nothing.
  EXPECT_TRUE(waitUntil(
      [&] {
        timed("BoxMain", "mbQuery(2, '[1,0]'); 0");
        return box.waitJs("BoxMain", hint, "\"服务器连接成功\"", 1s);
      },
      30s, 100ms))
      << box.js("BoxMain", hint);
  // Opens an account page.
  EXPECT_EQ(timed("BoxMain", "alert('change-pwd'); 1"), "1");
  EXPECT_TRUE(box.waitForPage("ChagePass", 30s)) << updating.events();
  EXPECT_EQ(timed("ChagePass", "1 + 1"), "2");
  EXPECT_EQ(timed("BoxMain", "1 + 1"), "2");
  std::sort(trips.begin(), trips.end());
  EXPECT_LT(trips[trips.size() / 2], 200ms);
  box.js("ChagePass", "alert('close'); 0");
  EXPECT_TRUE(waitUntil([&] { return box.js("ChagePass", "1").rfind("error: no page", 0) == 0; }, 20s, 100ms));

  // The page closes from its own close button; the download goes on.
  // Clicked after the script answered: the page may be gone before a result could come back.
  EXPECT_EQ(box.js("DBox", "setTimeout(function(){document.querySelector('.title-bar .close').click()}, 0), 1"), "1");
  ASSERT_TRUE(waitUntil([&] { return box.js("DBox", "1") == "error: no page DBox"; }, 10s, 100ms));
  EXPECT_EQ(countLines(updating.events(), "box-update downloading"), 1);
  EXPECT_EQ(updating.events().find("box-update download-failed"), std::string::npos);
  // The version text opens it again.
  EXPECT_EQ(box.js("BoxMain", "setTimeout(function(){document.getElementById('version-text').click()}, 0), 1"), "1");
  ASSERT_TRUE(box.waitForPage("DBox", 30s, 2)) << updating.events();
  snapshot(box, "BoxMain", "update-4-main-while-trickling");
}

TEST_F(UpdateJourney, AReleaseThatExitsAtOnceIsGivenUpAndNotDownloadedAgain) {
  UpdatingBox updating(value("update_setup_broken"), true);
  Box& box = updating.box();
  ASSERT_TRUE(updating.start());
  ASSERT_TRUE(updating.waitEvent("box-update prepared", 90s)) << updating.events() << updating.updateLog();
  ASSERT_EQ(box.command("quit"), "ok");
  ASSERT_TRUE(waitUntil([&] { return kzu::test::processesRunningFrom(updating.home()).empty(); }, 30s, 100ms));

  // Two starts hand over to the new release, which ends at once: no box comes up.
  for (int start = 1; start <= 2; ++start) {
    ASSERT_TRUE(box.restart(world().display.display()));
    ASSERT_TRUE(waitUntil([&] { return !box.running() && kzu::test::processesRunningFrom(updating.home()).empty(); },
                          60s, 100ms))
        << start;
  }
  // The third start gives the release up and the installed box runs.
  ASSERT_TRUE(box.restart(world().display.display()));
  ASSERT_TRUE(waitUntil([&] { return box.command("js BoxMain 1 + 1", 5s) == "2"; }, 90s, 500ms))
      << updating.updateLog();
  EXPECT_EQ(readText(updating.home() / "kzu"), journeyBox());
  EXPECT_NE(readText(updating.home() / "update.ini").find("version=1.6\n"), std::string::npos)
      << readText(updating.home() / "update.ini");
  EXPECT_FALSE(fs::exists(updating.home() / "update" / "kzu"));
  // The setup still offers 1.8: it is not fetched again.
  ASSERT_TRUE(waitUntil([&] { return updating.updateLog().find("不再下载") != std::string::npos; }, 60s, 200ms))
      << updating.updateLog();
  EXPECT_EQ(countLines(updating.events(), "box-update downloading"), 1) << updating.events();
}

}  // namespace
