/*
 * Stands in for the engine module in tests by filling the process-wide engine table with lambdas
 * that record into whichever FakeEngine is live. Views are numbered from 1 in creation order, and
 * window handles reuse those numbers. Tests fire the callbacks a page registered through
 * sendQuery, sendAlert, documentReady and closeWindow. Work posted from any thread waits in a
 * locked queue until drainPosted runs it or dropPosted only frees it. Destroying the fake runs
 * that queue, detaches the fake, then frees whatever arrived meanwhile.
 */
#include "tests/ui/FakeEngine.h"

namespace kzu::ui::test {
namespace {

// The fake the table's lambdas write to; the constructor sets it and the destructor clears it,
// both under activeLock, and most lambdas read it unlocked, so one must be live when the engine is
// called.
FakeEngine* active = nullptr;
// Work is posted from other threads (HTTP workers of a page), which may still
// answer after a test's fake has gone: they find the fake under this lock.
std::mutex activeLock;

// Queues posted work on the live fake; with none, the work is let go.
void queuePosted(mbOnCallUiThread cb, void* param, KzuDestroyNotify destroy, bool delayed) {
  // activeLock is held while postedLock is taken, so the fake cannot be detached between the null
  // check and the push.
  std::lock_guard<std::mutex> guard(activeLock);
  if (active == nullptr) {
    // With no fake the callback never runs, but destroy still releases param at once.
    if (destroy != nullptr) destroy(param);
    return;
  }
  std::lock_guard<std::mutex> lock(active->postedLock);
  active->posted.push_back({cb, param, destroy});
  // kzuPostToUiThreadFull counts any delayMs of 0 or more as delayed, so a delay of 0 counts and
  // -1 does not.
  if (delayed) ++active->delayedPosts;
}

// Web view ids are 1-based indexes into views: id 3 is views[2], and 0 or any id past the end
// gives null.
FakeView* viewOf(mbWebView id) {
  auto& views = active->views;
  return id >= 1 && id <= static_cast<int>(views.size()) ? &views[id - 1] : nullptr;
}

// Window handles of the fake are the web view number.
KzuWindow windowOf(mbWebView id) { return reinterpret_cast<KzuWindow>(static_cast<intptr_t>(id)); }

}  // namespace

FakeEngine::FakeEngine() : saved_(engine()) {
  {
    std::lock_guard<std::mutex> guard(activeLock);
    active = this;
  }
  // The table is written once per process, before any page starts a thread:
  // a worker of an earlier test may still read it.
  static bool installed = false;
  if (installed) return;
  installed = true;
  EngineTable& e = engine();
  // Every slot is reset first, so any engine name not given a lambda below stays null.
  e = EngineTable{};
  e.mbCreateWebCustomWindow = [](KzuWindow, uint32_t, uint32_t, int, int, int width, int height) -> mbWebView {
    // Returns the new size as the id, so the first view is 1, matching viewOf; failCreate makes
    // creation fail with 0 and adds no view.
    if (active->failCreate) return 0;
    active->views.emplace_back();
    active->views.back().width = width;
    active->views.back().height = height;
    return static_cast<mbWebView>(active->views.size());
  };
  e.mbDestroyWebView = [](mbWebView id) {
    if (FakeView* v = viewOf(id)) v->destroyed = true;
  };
  e.mbSetWindowTitle = [](mbWebView, const char*) {};
  e.mbOnConsole = [](mbWebView, mbConsoleCallback, void*) {};
  e.mbOnJsQuery = [](mbWebView id, mbJsQueryCallback cb, void* param) {
    if (FakeView* v = viewOf(id)) {
      v->query = cb;
      v->queryParam = param;
    }
  };
  e.mbOnClose = [](mbWebView id, mbCloseCallback cb, void* param) {
    if (FakeView* v = viewOf(id)) {
      v->close = cb;
      v->closeParam = param;
    }
  };
  e.mbOnAlertBox = [](mbWebView id, mbAlertBoxCallback cb, void* param) {
    if (FakeView* v = viewOf(id)) {
      v->alert = cb;
      v->alertParam = param;
    }
  };
  e.mbOnDocumentReady = [](mbWebView id, mbDocumentReadyCallback cb, void* param) {
    if (FakeView* v = viewOf(id)) {
      v->ready = cb;
      v->readyParam = param;
    }
  };
  e.mbOnCreateView = [](mbWebView, mbCreateViewCallback, void*) {};
  e.mbOnLoadUrlBegin = [](mbWebView, mbLoadUrlBeginCallback, void*) {};
  e.mbLoadURL = [](mbWebView id, const char* url) {
    if (FakeView* v = viewOf(id)) v->loaded = url;
  };
  e.mbLoadHtmlWithBaseUrl = [](mbWebView id, const char*, const char* base) {
    if (FakeView* v = viewOf(id)) v->loaded = base;
  };
  e.mbShowWindow = [](mbWebView id, mbBool show) {
    if (FakeView* v = viewOf(id)) v->shown = show != 0;
  };
  e.mbGetPlatformWindowHandle = [](mbWebView id) { return viewOf(id) != nullptr ? windowOf(id) : nullptr; };
  // The main frame is always handle 1, the same handle documentReady passes.
  e.mbWebFrameGetMainFrame = [](mbWebView) { return reinterpret_cast<mbWebFrameHandle>(1); };
  e.mbRunJs = [](mbWebView id, mbWebFrameHandle, const char* script, mbBool, mbRunJsCallback, void*, void*) {
    active->scripts.emplace_back(id, script);
  };
  e.mbResponseQuery = [](mbWebView id, int64_t queryId, int code, const char* text) {
    active->responses.push_back({id, queryId, code, text});
  };
  e.mbPostToUiThread = [](mbOnCallUiThread cb, void* param) { queuePosted(cb, param, nullptr, false); };
  e.mbPostToUiThreadDelay = [](mbOnCallUiThread cb, void* param, int64_t) { queuePosted(cb, param, nullptr, true); };
  e.kzuPostToUiThreadFull = [](mbOnCallUiThread cb, void* param, int64_t delayMs, KzuDestroyNotify destroy) {
    queuePosted(cb, param, destroy, delayMs >= 0);
  };
  e.mbSetTransparent = [](mbWebView id, mbBool on) {
    if (FakeView* v = viewOf(id)) v->transparent = on != 0;
  };
  e.mbSetCspCheckEnable = [](mbWebView, mbBool) {};
  e.kzuWindowMinimize = [](KzuWindow) { ++active->minimized; };
  e.kzuSenderIsLocal = [](mbWebView id) -> mbBool {
    // A sender counts as local only while the view matches the one SenderScope set and senderLocal
    // is true; view 0 is never local.
    return id != 0 && id == active->senderView && active->senderLocal ? 1 : 0;
  };
  e.mbExitMessageLoop = [] {};
  e.kzuWindowPostMessage = [](KzuWindow window, unsigned msg, uint64_t, int64_t) {
    active->messages.push_back({window, msg});
  };
  e.kzuWindowSetOwner = [](KzuWindow, KzuWindow) {};
  e.kzuSetClipboardText = [](const char* text) -> mbBool {
    active->clipboard = text != nullptr ? text : "";
    return 1;
  };
  e.kzuWindowEnable = [](KzuWindow window, mbBool enable) {
    // The handle is cast back to the view number, so disabled is keyed by view.
    active->disabled[static_cast<int>(reinterpret_cast<intptr_t>(window))] = enable == 0;
  };
}

FakeEngine::~FakeEngine() {
  // Queued work runs while this fake is still active, so callbacks that post again still reach it.
  drainPosted();
  // The table stays: threads of the pages tested may still post, and find no
  // fake (their work is let go).
  {
    std::lock_guard<std::mutex> guard(activeLock);
    active = nullptr;
  }
  // Detaching first means later posts are freed in queuePosted; this frees what came in before
  // detaching, without running it.
  dropPosted();  // what came in while the last batch ran
}

FakeEngine& FakeEngine::current() { return *active; }

// The queue is swapped out under the lock so callbacks can post without deadlocking; anything they
// post waits for the next call. Returns how many items ran.
int FakeEngine::drainPosted() {
  std::vector<Posted> batch;
  {
    std::lock_guard<std::mutex> lock(postedLock);
    batch.swap(posted);
  }
  for (const Posted& item : batch) {
    if (item.callback != nullptr) item.callback(0, item.param);
    if (item.destroy != nullptr) item.destroy(item.param);
  }
  return static_cast<int>(batch.size());
}

// Like drainPosted, but callbacks never run: only destroy is called for each item.
int FakeEngine::dropPosted() {
  std::vector<Posted> batch;
  {
    std::lock_guard<std::mutex> lock(postedLock);
    batch.swap(posted);
  }
  for (const Posted& item : batch) {
    if (item.destroy != nullptr) item.destroy(item.param);
  }
  return static_cast<int>(batch.size());
}

namespace {

// Sets the sender for one delivery, as the module does.
struct SenderScope {
  // The previous sender is saved and put back on destruction, so a delivery nested inside another
  // leaves the outer sender in place afterwards.
  SenderScope(FakeEngine& fake, int view, bool local) : fake_(fake), view_(fake.senderView), local_(fake.senderLocal) {
    fake.senderView = view;
    fake.senderLocal = local;
  }
  ~SenderScope() {
    fake_.senderView = view_;
    fake_.senderLocal = local_;
  }
  FakeEngine& fake_;
  int view_;
  bool local_;
};

}  // namespace

void FakeEngine::sendQuery(int view, int64_t queryId, int code, const char* text, bool local) {
  FakeView* v = viewOf(view);
  if (v == nullptr || v->query == nullptr) return;
  SenderScope sender(*this, view, local);
  v->query(view, v->queryParam, nullptr, queryId, code, text);
}

void FakeEngine::sendAlert(int view, const char* text, bool local) {
  FakeView* v = viewOf(view);
  if (v == nullptr || v->alert == nullptr) return;
  SenderScope sender(*this, view, local);
  v->alert(view, v->alertParam, text);
}

// Passes the current senderLocal, so whether the query counts as local follows what the test set
// beforehand.
void FakeEngine::query(int view, int code, const std::string& text, int64_t queryId) {
  sendQuery(view, queryId, code, text.c_str(), senderLocal);
}

void FakeEngine::alert(int view, const std::string& text) { sendAlert(view, text.c_str(), senderLocal); }

void FakeEngine::documentReady(int view) {
  FakeView* v = viewOf(view);
  if (v != nullptr && v->ready != nullptr) v->ready(view, v->readyParam, reinterpret_cast<mbWebFrameHandle>(1));
}

bool FakeEngine::closeWindow(int view) {
  FakeView* v = viewOf(view);
  // True only when the page registered a close callback and it returned nonzero.
  return v != nullptr && v->close != nullptr && v->close(view, v->closeParam, nullptr) != 0;
}

// Scripts of one view, in the order mbRunJs received them.
std::vector<std::string> FakeEngine::scriptsOf(int view) const {
  std::vector<std::string> out;
  for (const auto& [id, script] : scripts) {
    if (id == view) out.push_back(script);
  }
  return out;
}

}  // namespace kzu::ui::test
