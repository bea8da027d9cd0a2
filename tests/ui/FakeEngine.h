// A stand-in engine table for framework tests without a display: records what
// the framework asks of the engine and lets the test play the UI thread.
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
  void documentReady(int view);
  // The window is closing (as after KZU_WM_CLOSE); returns the callback's answer.
  bool closeWindow(int view);

  std::vector<FakeView> views;  // index = web view - 1
  std::vector<std::pair<int, std::string>> scripts;
  std::vector<FakeResponse> responses;
  std::vector<FakePostedMessage> messages;
  std::map<int, bool> disabled;  // by web view: the last kzuWindowEnable said no input
  std::string clipboard;         // the last kzuSetClipboardText
  bool failCreate = false;

  struct Posted {
    mbOnCallUiThread callback;
    void* param;
    KzuDestroyNotify destroy;
  };
  std::mutex postedLock;
  std::vector<Posted> posted;
  // The sender of the query or alert being delivered (see sendQuery).
  int senderView = 0;
  bool senderLocal = false;

 private:
  EngineTable saved_;
};

}  // namespace kzu::ui::test
