// An engine table for the main page's tests without a display: records the
// scripts, answers, window messages and posts, remembers each view's callbacks
// so a test can play the document loading, a query or an alert, and lets the
// test run what was posted as the UI thread would.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ui/EngineTable.h"

namespace kzu::ui::mainpage_test {

struct View {
  mbJsQueryCallback query = nullptr;
  void* queryParam = nullptr;
  mbAlertBoxCallback alert = nullptr;
  void* alertParam = nullptr;
  mbDocumentReadyCallback ready = nullptr;
  void* readyParam = nullptr;
  mbCloseCallback close = nullptr;
  void* closeParam = nullptr;
  int width = 0;
  int height = 0;
  bool transparent = false;
  bool destroyed = false;
  std::string loaded;
};

struct Answer {
  int view;
  int64_t queryId;
  int code;
  std::string text;
};

class Engine {
 public:
  // Installs itself into engine(); the destructor puts the old table back.
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Runs what was posted so far (delayed or not) on the calling thread.
  int drainPosted();

  // Plays the engine's side of a view (UI thread = the test's thread).
  void documentReady(int view);
  void query(int view, int code, const std::string& text, int64_t id = 1);
  void alert(int view, const std::string& text);

  // Scripts run in a view, in order.
  std::vector<std::string> scriptsOf(int view) const;

  std::vector<View> views;  // index = web view - 1
  std::vector<std::pair<int, std::string>> scripts;
  std::vector<Answer> answers;
  std::vector<std::pair<KzuWindow, unsigned>> messages;
  int minimized = 0;
  // What the engine says of the sender of the next queries and alerts.
  bool senderLocal = true;

  mutable std::mutex postedLock;
  std::vector<std::pair<mbOnCallUiThread, void*>> posted;
  int delayedPosts = 0;  // post_delay calls ever made
};

}  // namespace kzu::ui::mainpage_test
