/*
 * Prepares one global engine world for UI tests, then drives the engine's message loop from the
 * test thread. SetUp starts an Xvfb display, points the process's home, cache and runtime
 * variables at a sandbox, packs the html tree, the test's pages and the engine module into
 * box.res, then binds and initialises the engine. Engine helpers called in tests depend on that
 * binding having succeeded. runUntil runs the message loop, posting a check back onto it until the
 * condition holds or time runs out. evaluate and snapshot start an asynchronous engine call, take
 * its answer through a callback into local state, and wait for it with runUntil.
 */
#include "tests/ui/EngineHarness.h"

#include <cstdlib>

#include "res/ArchiveBuilder.h"
#include "ui/EngineTable.h"
#include "ui/PageManager.h"
#include "platform/Platform.h"
#include "res/ResourceContext.h"
#include "support/Settings.h"
#include "ui/UIStudioExpand.h"

namespace kzu::ui::test {

namespace fs = std::filesystem;

namespace {

res::Bytes toBytes(const std::string& text) { return res::Bytes(text.begin(), text.end()); }

}  // namespace

const char* const kStandInMainHtml = R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head>
<body style="background:#10161f"><script>
window.overlay = [];
window.showOverlay = function (shown) { window.overlay.push(shown); };
</script></body></html>)";

// Opens a 640×480 window on kStandInMainPath; the init argument is ignored.
bool StandInMainPage::init(void*) { return create_window(kStandInMainPath, 640, 480); }

EngineEnvironment::EngineEnvironment(EngineWorld world) : world_(std::move(world)) {}

EngineEnvironment::~EngineEnvironment() = default;

void EngineEnvironment::SetUp() {
  display_ = std::make_unique<XvfbDisplay>();
  // An ASSERT failing in SetUp returns from it early, so nothing after it is prepared.
  ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
  sandbox_ = std::make_unique<kzu::test::Sandbox>(world_.sandboxTag);
  const fs::path home = sandbox_->path() / world_.home;
  fs::create_directories(home);
  for (const char* dir : {"user", "cache", "run"}) fs::create_directories(sandbox_->path() / dir);
  // setenv changes this test process's own environment, so the sandbox folders apply to every test
  // in the program.
  setenv("KZU_HOME", home.c_str(), 1);
  setenv("HOME", (sandbox_->path() / "user").c_str(), 1);
  setenv("XDG_CACHE_HOME", (sandbox_->path() / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (sandbox_->path() / "run").c_str(), 1);
  if (world_.prepare) world_.prepare(sandbox_->path(), home);

  // The box's own pages as the build packs them, the test's pages and the module.
  res::ArchiveBuilder archive(Settings::current().archive_key);
  const fs::path source = fs::path(KZU_SOURCE_DIR);
  for (const auto& entry : fs::recursive_directory_iterator(source / "html")) {
    if (entry.is_regular_file()) {
      // Entry names are relative to the source root, so each one starts with "html/".
      archive.add(fs::relative(entry.path(), source).generic_string(), toBytes(kzu::test::readText(entry.path())));
    }
  }
  for (const auto& [name, content] : world_.pages) archive.add(name, toBytes(content));
  archive.add(Settings::current().engine_module,
              toBytes(kzu::test::readText(fs::path(KZU_BUILD_DIR) / "ui/engine/libkzuview.so")));
  ASSERT_TRUE(platform::writeFileAtomic(home / "box.res", archive.build()));
  res::ResourceContext::instance().prepare();

  std::string error;
  ASSERT_TRUE(bindEngineModule(home / Settings::current().engine_module, &error)) << error;
  // mbInit returns 0 when the engine cannot open the display.
  ASSERT_NE(engine().mbInit(nullptr), 0) << "the engine found no display";
}

void EngineEnvironment::TearDown() {
  // Pages are closed while the display still exists.
  PageManager::instance().close_all();
  display_.reset();
}

::testing::Environment* addEngineEnvironment(EngineWorld world) {
  // gtest takes ownership of the environment and runs its SetUp before the first test.
  return ::testing::AddGlobalTestEnvironment(new EngineEnvironment(std::move(world)));
}

bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool met = false;
  // check refers to itself by reference; this is valid only because runUntil blocks in the message
  // loop until check exits it.
  std::function<void()> check = [&] {
    if (condition()) {
      met = true;
    } else if (std::chrono::steady_clock::now() < deadline) {
      // Re-posts itself after a 20 ms delay. A never-true condition with a 50 ms timeout is
      // checked at about 0, 20, 40 and 60 ms, and the fourth check, past the deadline, exits the
      // loop with met false.
      UIStudioExpand::post_delay(0, check, 20);
      return;
    }
    engine().mbExitMessageLoop();
  };
  UIStudioExpand::post(0, check);
  engine().mbRunMessageLoop();
  return met;
}

void onUiLoop(const std::function<void()>& body) {
  // body is captured by reference, which holds only because the loop runs and ends before onUiLoop
  // returns.
  UIStudioExpand::post(0, [&] {
    body();
    engine().mbExitMessageLoop();
  });
  engine().mbRunMessageLoop();
}

std::string evaluate(int view, const std::string& script) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  engine().kzuEvaluateScript(
      view, script.c_str(),
      [](void* param, const char* json, const char* error) {
        // A null json means the script failed; the text then becomes "error: " followed by the
        // engine's message, or nothing after it if that message is null.
        auto* r = static_cast<Result*>(param);
        r->text = json != nullptr ? json : std::string("error: ") + (error != nullptr ? error : "");
        r->done = true;
      },
      &result);
  // The callback writes into the Result on this stack frame; "(no result)" means runUntil's
  // timeout passed first.
  if (!runUntil([&] { return result.done; })) return "(no result)";
  return result.text;
}

std::string evaluateUntil(int view, const std::string& script, const std::string& expected,
                          std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Evaluates at least once, then repeats with about 50 ms of message pumping between tries, and
  // returns the last answer even if it never matched.
  std::string last = evaluate(view, script);
  while (last != expected && std::chrono::steady_clock::now() < deadline) {
    runUntil([] { return false; }, std::chrono::milliseconds(50));  // let results arrive
    last = evaluate(view, script);
  }
  return last;
}

fs::path snapshot(int view, const std::string& name, const fs::path& folder) {
  const char* keep = std::getenv("KZU_UI_SNAPSHOT_DIR");
  // An empty KZU_UI_SNAPSHOT_DIR is treated like an unset one here.
  const fs::path png = (keep != nullptr && *keep != '\0' ? fs::path(keep) : folder) / name;
  int written = -1;
  engine().kzuSnapshotPng(
      view, png.c_str(), [](void* p, mbBool ok) { *static_cast<int*>(p) = ok; }, &written);
  // written starts at -1 so the wait lasts until the callback stores ok. An empty path means a
  // timeout or a failed snapshot.
  if (!runUntil([&] { return written >= 0; }) || written != 1) return {};
  return png;
}

}  // namespace kzu::ui::test
