// The real engine module for a UI test program, and the ways a test drives it.
//
// EngineEnvironment sets up, once per test program: a sandbox with a main
// folder of its own (KZU_HOME, HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR point
// into it), an Xvfb display of its own, box.res with the box's pages from
// html/, the test's own pages and the built engine module, and the module
// bound and started. After the last test it closes every page and the display.
//
// The test thread is the UI thread: runUntil runs the engine's loop on it
// until a condition holds; evaluate and snapshot wait for the engine's answer
// that way.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"
#include "ui/UIStudioExpand.h"
#include "tests/ui/XvfbDisplay.h"

namespace kzu::ui::test {

struct EngineWorld {
  // Tag of the sandbox folder (the folder itself is unique).
  std::string sandboxTag = "kzu-ui";
  // The main folder, below the sandbox.
  std::filesystem::path home = "kzu游戏盒子";
  // Pages of the test's own, packed after the box's pages: archive name, content.
  std::vector<std::pair<std::string, std::string>> pages;
  // Runs once the folders and the environment are set, before box.res is
  // written (settings files, files on disk).
  std::function<void(const std::filesystem::path& sandbox, const std::filesystem::path& home)> prepare;
};

class EngineEnvironment : public ::testing::Environment {
 public:
  explicit EngineEnvironment(EngineWorld world);
  ~EngineEnvironment() override;
  void SetUp() override;
  void TearDown() override;

 private:
  EngineWorld world_;
  std::unique_ptr<XvfbDisplay> display_;
  std::unique_ptr<kzu::test::Sandbox> sandbox_;
};

// A stand-in for the main page (web view 1) under a dialog page: its document
// (pack it as kStandInMainPath) keeps every showOverlay(shown) the dialog
// asks for in window.overlay. Register it under the name a test opens.
inline constexpr const char* kStandInMainPath = "html/test/main.html";
extern const char* const kStandInMainHtml;
struct StandInMainPage : UIStudioExpand {
  bool init(void*) override;
};

// Registers the engine environment of this test program (call once, at
// static initialisation: `auto* const environment = addEngineEnvironment({...});`).
::testing::Environment* addEngineEnvironment(EngineWorld world);

// Runs the UI thread's loop (this thread) until `condition` holds or the time
// is up; whether it held. With a condition that never holds it lets the page
// work for `timeout`.
bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Runs `body` inside the UI thread's loop, which the waits in it nest in. The
// engine drops posted work that is still waiting when the outermost loop ends;
// work posted between two waits of `body` is kept.
void onUiLoop(const std::function<void()>& body);

// The script's result in `view` as JSON ("error: ..." when it threw, "(no
// result)" when none came in time).
std::string evaluate(int view, const std::string& script);

// Evaluates `script` until it gives `expected` (JSON) or the time is up; the
// last result.
std::string evaluateUntil(int view, const std::string& script, const std::string& expected,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Writes a PNG of `view` named `name` into KZU_UI_SNAPSHOT_DIR when that is
// set (to look at), else into `folder`. The file's path; empty when none was
// written.
std::filesystem::path snapshot(int view, const std::string& name, const std::filesystem::path& folder);

}  // namespace kzu::ui::test
