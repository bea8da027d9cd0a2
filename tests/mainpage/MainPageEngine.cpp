/*
 * A fake engine table for headless page tests. Each engine call is routed to whichever Engine is
 * currently active. The constructor makes itself active, and on first use per process fills
 * engine() with captureless lambdas that act on that active Engine. Views are numbered from 1 in
 * creation order, and each view keeps the callbacks the page registered, which documentReady,
 * query and alert later invoke. Posts to the UI thread queue under postedLock until drainPosted
 * runs them on the caller's thread. The destructor drains the queue once more before clearing the
 * active pointer.
 */
#include "tests/mainpage/MainPageEngine.h"

namespace kzu::ui::mainpage_test {
namespace {

// The table's lambdas cannot capture, since they must convert to plain function pointers, so they
// reach the current Engine through this global.
Engine* active = nullptr;
// Workers of a page (its HTTP requests) may still post after the test's engine
// has gone: they find it under this lock, and with none their work is kept
// aside, never run and still reachable.
std::mutex activeLock;

// Immediate and delayed posts share one queue, and the delay itself is ignored. Locks are always
// taken in the order activeLock, then postedLock.
void queuePosted(mbOnCallUiThread cb, void* param, bool delayed) {
  std::lock_guard<std::mutex> guard(activeLock);
  if (active == nullptr) {
    // Allocated and never freed, so the list outlives static destruction even if a worker posts
    // during process exit.
    static auto* late = new std::vector<std::pair<mbOnCallUiThread, void*>>;
    late->emplace_back(cb, param);
    return;
  }
  std::lock_guard<std::mutex> lock(active->postedLock);
  active->posted.emplace_back(cb, param);
  if (delayed) ++active->delayedPosts;
}

// Ids are 1-based indexes into views. With two views, ids 1 and 2 resolve; 0 and 3 give nullptr,
// and the caller then does nothing.
View* viewOf(mbWebView id) {
  auto& views = active->views;
  return id >= 1 && id <= static_cast<int>(views.size()) ? &views[id - 1] : nullptr;
}

// The window handle is the view id itself, so messages record the id of the view that sent them.
KzuWindow windowOf(mbWebView id) { return reinterpret_cast<KzuWindow>(static_cast<intptr_t>(id)); }

}  // namespace

Engine::Engine() {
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
  // Resetting first leaves every entry not assigned below in its default state.
  e = EngineTable{};
  e.mbCreateWebCustomWindow = [](KzuWindow, uint32_t, uint32_t, int, int, int width, int height) -> mbWebView {
    active->views.emplace_back();
    active->views.back().width = width;
    active->views.back().height = height;
    // The id returned is the new size, so the first view is 1, matching viewOf's id - 1 indexing.
    return static_cast<mbWebView>(active->views.size());
  };
  e.mbDestroyWebView = [](mbWebView id) {
    // The slot is only flagged, never erased, so the ids of later views keep pointing at the right
    // entries.
    if (View* v = viewOf(id)) v->destroyed = true;
  };
  e.mbSetWindowTitle = [](mbWebView, const char*) {};
  e.mbOnConsole = [](mbWebView, mbConsoleCallback, void*) {};
  e.mbOnJsQuery = [](mbWebView id, mbJsQueryCallback cb, void* param) {
    if (View* v = viewOf(id)) {
      v->query = cb;
      v->queryParam = param;
    }
  };
  e.mbOnClose = [](mbWebView id, mbCloseCallback cb, void* param) {
    if (View* v = viewOf(id)) {
      v->close = cb;
      v->closeParam = param;
    }
  };
  e.mbOnAlertBox = [](mbWebView id, mbAlertBoxCallback cb, void* param) {
    if (View* v = viewOf(id)) {
      v->alert = cb;
      v->alertParam = param;
    }
  };
  e.mbOnDocumentReady = [](mbWebView id, mbDocumentReadyCallback cb, void* param) {
    if (View* v = viewOf(id)) {
      v->ready = cb;
      v->readyParam = param;
    }
  };
  e.mbOnCreateView = [](mbWebView, mbCreateViewCallback, void*) {};
  e.mbOnLoadUrlBegin = [](mbWebView, mbLoadUrlBeginCallback, void*) {};
  e.mbLoadURL = [](mbWebView id, const char* url) {
    if (View* v = viewOf(id)) v->loaded = url;
  };
  e.mbLoadHtmlWithBaseUrl = [](mbWebView id, const char*, const char* base) {
    // Only the base URL is kept; the HTML text itself is dropped.
    if (View* v = viewOf(id)) v->loaded = base;
  };
  e.mbShowWindow = [](mbWebView, mbBool) {};
  e.mbGetPlatformWindowHandle = [](mbWebView id) { return viewOf(id) != nullptr ? windowOf(id) : nullptr; };
  // A constant frame handle; documentReady passes the same value.
  e.mbWebFrameGetMainFrame = [](mbWebView) { return reinterpret_cast<mbWebFrameHandle>(1); };
  // Scripts are recorded in run order with their view id. The result callback is never called.
  e.mbRunJs = [](mbWebView id, mbWebFrameHandle, const char* script, mbBool, mbRunJsCallback, void*, void*) {
    active->scripts.emplace_back(id, script);
  };
  e.mbResponseQuery = [](mbWebView id, int64_t queryId, int code, const char* text) {
    active->answers.push_back({id, queryId, code, text});
  };
  e.mbPostToUiThread = [](mbOnCallUiThread cb, void* param) { queuePosted(cb, param, false); };
  e.mbPostToUiThreadDelay = [](mbOnCallUiThread cb, void* param, int64_t) { queuePosted(cb, param, true); };
  e.mbSetTransparent = [](mbWebView id, mbBool on) {
    if (View* v = viewOf(id)) v->transparent = on != 0;
  };
  e.mbSetCspCheckEnable = [](mbWebView, mbBool) {};
  e.mbExitMessageLoop = [] {};
  e.kzuSenderIsLocal = [](mbWebView) -> mbBool { return active->senderLocal ? 1 : 0; };
  e.kzuWindowMinimize = [](KzuWindow) { ++active->minimized; };
  e.kzuWindowPostMessage = [](KzuWindow window, unsigned msg, uint64_t, int64_t) {
    active->messages.emplace_back(window, msg);
  };
}

// Draining before clearing active lets work posted during the test still run against this engine.
// Anything posted afterwards goes to the late list.
Engine::~Engine() {
  drainPosted();
  // The table stays: threads of the page tested may still post.
  std::lock_guard<std::mutex> guard(activeLock);
  active = nullptr;
}

int Engine::drainPosted() {
  std::vector<std::pair<mbOnCallUiThread, void*>> batch;
  {
    std::lock_guard<std::mutex> lock(postedLock);
    // Swapping under the lock and running outside it lets a callback post again without
    // deadlocking. Those posts wait for the next drain.
    batch.swap(posted);
  }
  for (auto& [callback, param] : batch) callback(0, param);
  return static_cast<int>(batch.size());
}

void Engine::documentReady(int view) {
  // views.at throws for an unknown id. The page must already have registered its ready callback.
  View& v = views.at(view - 1);
  v.ready(view, v.readyParam, reinterpret_cast<mbWebFrameHandle>(1));
}

void Engine::query(int view, int code, const std::string& text, int64_t id) {
  View& v = views.at(view - 1);
  v.query(view, v.queryParam, nullptr, id, code, text.c_str());
}

void Engine::alert(int view, const std::string& text) {
  View& v = views.at(view - 1);
  v.alert(view, v.alertParam, text.c_str());
}

// Filters the shared log down to one view, keeping its order.
std::vector<std::string> Engine::scriptsOf(int view) const {
  std::vector<std::string> out;
  for (const auto& [id, script] : scripts) {
    if (id == view) out.push_back(script);
  }
  return out;
}

}  // namespace kzu::ui::mainpage_test
