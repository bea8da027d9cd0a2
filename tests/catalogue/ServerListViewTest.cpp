// A generated server list shown in the real web view engine (run under
// xvfb-run): clicks reach native code as mbQuery code 2 and mark the title,
// headers fold their groups, and a snapshot is kept to look at.
#include "ui/engine/KzuViewApi.h"
#include "game/catalogue/ServerListPage.h"
#include "tests/support/TestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tests/ui/XvfbDisplay.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kzu::game {
namespace {

using namespace std::chrono_literals;

// The engine module's functions, bound by name as the box binds them.
struct Engine {
  void* module = nullptr;
  mbInit_t init = nullptr;
  mbRunMessageLoop_t runLoop = nullptr;
  mbExitMessageLoop_t exitLoop = nullptr;
  mbPostToUiThreadDelay_t postDelay = nullptr;
  mbCreateWebCustomWindow_t createWindow = nullptr;
  mbDestroyWebView_t destroy = nullptr;
  mbShowWindow_t show = nullptr;
  mbLoadHtmlWithBaseUrl_t loadHtml = nullptr;
  mbOnJsQuery_t onQuery = nullptr;
  mbOnDocumentReady_t onReady = nullptr;
  kzuEvaluateScript_t evaluate = nullptr;
  kzuSnapshotPng_t snapshot = nullptr;

  template <typename F>
  void bind(F& target, const char* name) {
    target = reinterpret_cast<F>(dlsym(module, name));
    if (!target) ADD_FAILURE() << "engine module lacks " << name;
  }

  bool load() {
    module = dlopen(KZU_VIEW_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      ADD_FAILURE() << dlerror();
      return false;
    }
    bind(init, "mbInit");
    bind(runLoop, "mbRunMessageLoop");
    bind(exitLoop, "mbExitMessageLoop");
    bind(postDelay, "mbPostToUiThreadDelay");
    bind(createWindow, "mbCreateWebCustomWindow");
    bind(destroy, "mbDestroyWebView");
    bind(show, "mbShowWindow");
    bind(loadHtml, "mbLoadHtmlWithBaseUrl");
    bind(onQuery, "mbOnJsQuery");
    bind(onReady, "mbOnDocumentReady");
    bind(evaluate, "kzuEvaluateScript");
    bind(snapshot, "kzuSnapshotPng");
    return !::testing::Test::HasFailure();
  }
};

// Runs the engine's message loop until `done` holds or the deadline passes,
// checking every 20 ms from inside the loop.
struct LoopWait {
  Engine* engine;
  std::function<bool()> done;
  std::chrono::steady_clock::time_point deadline;

  static void check(mbWebView, void* param) {
    auto* self = static_cast<LoopWait*>(param);
    if (self->done() || std::chrono::steady_clock::now() >= self->deadline) {
      self->engine->exitLoop();
      return;
    }
    self->engine->postDelay(&LoopWait::check, self, 20);
  }
};

bool runUntil(Engine& engine, std::function<bool()> done, std::chrono::milliseconds timeout = 20s) {
  LoopWait wait{&engine, std::move(done), std::chrono::steady_clock::now() + timeout};
  engine.postDelay(&LoopWait::check, &wait, 0);
  engine.runLoop();
  return wait.done();
}

struct PageEvents {
  bool ready = false;
  std::optional<std::pair<int, std::string>> query;
};

// Evaluates a script and waits for its JSON result.
std::optional<std::string> evaluate(Engine& engine, mbWebView view, const std::string& script) {
  struct Result {
    bool done = false;
    std::optional<std::string> json;
  } result;
  engine.evaluate(
      view, script.c_str(),
      [](void* param, const char* json, const char* error) {
        auto* r = static_cast<Result*>(param);
        if (json) r->json = json;
        if (error) ADD_FAILURE() << "script failed: " << error;
        r->done = true;
      },
      &result);
  if (!runUntil(engine, [&] { return result.done; })) ADD_FAILURE() << "no result for " << script;
  return result.json;
}

ServerEntry server(std::string title, std::string colour, bool expanded) {
  ServerEntry e;
  e.title = std::move(title);
  e.textColor = std::move(colour);
  e.backColor = "000";
  e.expanded = expanded;
  return e;
}

TEST(ServerListView, ClickReportsTheServerAndMarksIt) {
  // A display of our own: xvfb-run -a can hand the same number to two tests
  // started at once.
  kzu::ui::test::XvfbDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  Engine engine;
  ASSERT_TRUE(engine.load());
  ASSERT_TRUE(engine.init(nullptr)) << "no display";

  const std::vector<STServerGroup> groups = {
      {"电信专区",
       {server("电信一区 火龙", "070", true), server("电信二区 <b>冰雪</b>", "250", true),
        server("电信三区", "151", true)},
       2},
      {"网通专区", {server("网通一区", "222", false), server("网通二区", "229", false)}, 4},
      {"双线专区", {server("双线一区", "255", true)}, 5},
  };
  const std::string html = BuildServerListDocument(BuildServerGroupsMarkup(groups), BuildRefreshScript(0));

  mbWebView view = engine.createWindow(nullptr, 0, 0, 0, 0, 420, 320);
  ASSERT_NE(view, 0);
  PageEvents events;
  engine.onReady(
      view, [](mbWebView, void* param, mbWebFrameHandle) { static_cast<PageEvents*>(param)->ready = true; }, &events);
  engine.onQuery(
      view,
      [](mbWebView, void* param, mbJsExecState, int64_t, int code, const char* request) {
        static_cast<PageEvents*>(param)->query = std::make_pair(code, std::string(request ? request : ""));
      },
      &events);
  kzu::test::Sandbox sandbox("kzu-listview-ui");
  const std::string base = "file://" + sandbox.path().string() + "/";
  engine.loadHtml(view, html.c_str(), base.c_str());
  engine.show(view, 1);
  ASSERT_TRUE(runUntil(engine, [&] { return events.ready; })) << "the page never became ready";

  // The second server of the first group.
  evaluate(engine, view, "document.querySelectorAll('.server-title')[1].click(); true");
  ASSERT_TRUE(runUntil(engine, [&] { return events.query.has_value(); })) << "no mbQuery from the click";
  EXPECT_EQ(events.query->first, 2);
  EXPECT_EQ(events.query->second, "[0,1]");

  EXPECT_EQ(evaluate(engine, view,
                     "Array.from(document.querySelectorAll('.server-title.selected'))"
                     ".map(t => t.textContent).join('|')"),
            "\"电信二区 <b>冰雪</b>\"");  // one title marked, the markup shown as text

  // The collapsed group opens on a click of its header, and folds again.
  const std::string secondGroup = "document.querySelectorAll('.group')[1]";
  EXPECT_EQ(evaluate(engine, view, secondGroup + ".querySelector('.group-preview').textContent"), "\"+\"");
  evaluate(engine, view, secondGroup + ".querySelector('.group-header').click(); true");
  EXPECT_EQ(evaluate(engine, view,
                     secondGroup + ".querySelector('.server-items').style.display + " + secondGroup +
                         ".querySelector('.group-preview').textContent"),
            "\"block-\"");

  // Palette colours reach the page: group one's title colour is #ff7700 (index 070).
  EXPECT_EQ(evaluate(engine, view, "getComputedStyle(document.querySelector('.server-title.c070')).color"),
            "\"rgb(255, 119, 0)\"");

  // The box's figures land in the zones' cells with their colours; a zone
  // row is a comfortable target.
  evaluate(engine, view, "kzuSetZoneFigures([[0,0,'12 ms','zone-fast'],[0,1,'×','zone-dead']]); true");
  EXPECT_EQ(evaluate(engine, view,
                     "Array.from(document.querySelectorAll('.group')[0].querySelectorAll('.zone-figure')).slice(0, 2)"
                     ".map(c => c.textContent + ':' + getComputedStyle(c).color).join('|')"),
            "\"12 ms:rgb(76, 175, 80)|×:rgb(158, 158, 158)\"");
  EXPECT_EQ(evaluate(engine, view, "document.querySelector('.server-title').getBoundingClientRect().height >= 24"),
            "true");

  // The keyboard: an arrow walks to the next shown zone, Enter chooses it.
  events.query.reset();
  evaluate(engine, view,
           "var t = document.querySelectorAll('.server-title'); t[0].focus();"
           "t[0].dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowDown', bubbles: true}));"
           "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); true");
  ASSERT_TRUE(runUntil(engine, [&] { return events.query.has_value(); })) << "Enter chose nothing";
  EXPECT_EQ(events.query->second, "[0,1]");

  const std::filesystem::path png =
      std::filesystem::path(KZU_BUILD_DIR) / "tests" / "catalogue" / "server_list_snapshot.png";
  std::filesystem::remove(png);
  struct Shot {
    bool done = false;
    bool ok = false;
  } shot;
  engine.snapshot(
      view, png.c_str(),
      [](void* param, mbBool ok) {
        auto* s = static_cast<Shot*>(param);
        s->ok = ok != 0;
        s->done = true;
      },
      &shot);
  ASSERT_TRUE(runUntil(engine, [&] { return shot.done; }));
  EXPECT_TRUE(shot.ok);
  EXPECT_GT(std::filesystem::file_size(png), 1000u);

  // A list longer than a page draws: the first groups with the document, the
  // rest piece by piece after it, each still clickable and folding, and the
  // line that says how many were left out.
  std::string text = "[server]\n";
  for (int g = 0; g < 3000; ++g)
    text += "70=组" + std::to_string(g) + "|区" + std::to_string(g) + "|x|10.0.0.1|7000|1\n";
  const ServerListPage longList = RenderServerListPage(text, false);
  events = {};
  engine.loadHtml(view, longList.html.c_str(), base.c_str());
  ASSERT_TRUE(runUntil(engine, [&] { return events.ready; }));
  const std::string drawn = std::to_string(kMaxDrawnGroups);
  ASSERT_TRUE(runUntil(engine, [&] {
    return evaluate(engine, view, "document.querySelectorAll('.group').length") == drawn;
  })) << evaluate(engine, view, "document.querySelectorAll('.group').length").value_or("");
  EXPECT_EQ(evaluate(engine, view, "document.querySelector('.list-error').textContent.includes('3000 组')"), "true");
  const std::string last = "document.querySelectorAll('.group')[" + std::to_string(kMaxDrawnGroups - 1) + "]";
  evaluate(engine, view, last + ".querySelector('.server-title').click(); true");
  ASSERT_TRUE(runUntil(engine, [&] { return events.query.has_value(); }));
  EXPECT_EQ(events.query->second, "[" + std::to_string(kMaxDrawnGroups - 1) + ",0]");
  evaluate(engine, view, last + ".querySelector('.group-header').click(); true");
  EXPECT_EQ(evaluate(engine, view, last + ".querySelector('.server-items').style.display"), "\"none\"");

  engine.destroy(view);
}

}  // namespace
}  // namespace kzu::game
