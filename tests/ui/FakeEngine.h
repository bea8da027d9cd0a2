// The stand-in engine table of every page test without a display: records what
// the pages ask of the engine (scripts, answers, window messages, posts),
// remembers each view's callbacks so a test can play the document loading, a
// query or an alert, and lets the test run what was posted as the UI thread
// would.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ui/EngineTable.h"

namespace kzu::ui::test {

struct FakeView {
  mbJsQueryCallback query = nullptr;
  void* queryParam = nullptr;
  mbCloseCallback close = nullptr;
  void* closeParam = nullptr;
  mbAlertBoxCallback alert = nullptr;
  void* alertParam = nullptr;
  mbDocumentReadyCallback ready = nullptr;
  void* readyParam = nullptr;
  int width = 0;
  int height = 0;
  bool transparent = false;
  bool shown = false;
  bool destroyed = false;
  std::string loaded;  // address of the last load
};

struct FakeResponse {
  int view;
  int64_t queryId;
  int code;
  std::string text;
};

struct FakePostedMessage {
  KzuWindow window;
  unsigned msg;
};

class FakeEngine {
 public:
  // Installs the fakes into engine() (once per process; the table stays, as
  // the engine's does in the box, since page threads may post late).
  FakeEngine();
  ~FakeEngine();
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  static FakeEngine& current();

  // Runs everything posted so far on the calling thread; returns how many ran.
  int drainPosted();
  // Frees everything posted so far without running it (the loop ended first);
  // returns how many were dropped.
  int dropPosted();

  // The engine's side of a view's callbacks, as the real module calls them.
  // `local`: what kzuSenderIsLocal answers during the call.
  void sendQuery(int view, int64_t queryId, int code, const char* text, bool local = true);
  void sendAlert(int view, const char* text, bool local = true);
  // The same, the sender being what senderLocal says.
  void query(int view, int code, const std::string& text, int64_t queryId = 1);
  void alert(int view, const std::string& text);
  void documentReady(int view);
  // The window is closing (as after KZU_WM_CLOSE); returns the callback's answer.
  bool closeWindow(int view);

  // Scripts run in a view, in order.
  std::vector<std::string> scriptsOf(int view) const;

  std::vector<FakeView> views;  // index = web view - 1
  std::vector<std::pair<int, std::string>> scripts;
  std::vector<FakeResponse> responses;
  std::vector<FakePostedMessage> messages;
  std::map<int, bool> disabled;  // by web view: the last kzuWindowEnable said no input
  std::string clipboard;         // the last kzuSetClipboardText
  bool failCreate = false;
  int minimized = 0;     // kzuWindowMinimize calls
  int delayedPosts = 0;  // posts with a delay ever made

  struct Posted {
    mbOnCallUiThread callback;
    void* param;
    KzuDestroyNotify destroy;
  };
  std::mutex postedLock;
  std::vector<Posted> posted;
  // The view kzuSenderIsLocal speaks of, set for each delivery (see
  // sendQuery), and whether its sender is a local page: query() and alert()
  // deliver as this says.
  int senderView = 0;
  bool senderLocal = true;

 private:
  EngineTable saved_;
};

}  // namespace kzu::ui::test
