/*
 * Ties one HTML page to one engine web window. create_window creates the view and registers the
 * PageCallbacks statics with `this` as their parameter. Each callback runs a virtual handler
 * inside guarded, so no exception reaches the engine. The destructor cuts the page's links and
 * sets those callbacks back to null, so the window can outlive the page. The static post family
 * wraps std::function objects in heap copies that the engine hands back on the UI thread. That is
 * how run_js gets from any thread to the main frame, and how post_at waits for a steady-clock
 * deadline.
 */
#include "ui/UIStudioExpand.h"

#include <exception>
#include <memory>
#include <utility>

#include "ui/EngineTable.h"
#include "support/Log.h"
#include "ui/PageManager.h"
#include "platform/Platform.h"
#include "res/ResourceContext.h"
#include "ui/WindowPlacement.h"

namespace kzu::ui {
namespace {

// Exceptions never cross into the engine: they end at the callback, logged.
template <class Fn>
void guarded(const char* where, Fn&& fn) {
  // `where` names the callback in the log line, so a thrown exception can be traced to the engine
  // event that carried it.
  try {
    fn();
  } catch (const std::exception& e) {
    kzu::log::debug("ui", "[界面] {}: {}", where, e.what());
  } catch (...) {
    kzu::log::debug("ui", "[界面] {}: unknown exception", where);
  }
}

using Posted = std::function<void()>;

// A posted function travels in the engine's parameter and runs at most once.
// With a destroy-notify the engine frees it, whether it ran or not.
void runPosted(mbWebView, void* param) {
  // Only runs the function; freeing it is left to freePosted or runPostedOnce, so the heap copy is
  // deleted exactly once on each path.
  guarded("post", [&] { (*static_cast<Posted*>(param))(); });
}
void freePosted(void* param) {
  guarded("post", [&] { delete static_cast<Posted*>(param); });
}
// Without one (an older module) the function frees itself after running.
void runPostedOnce(mbWebView view, void* param) {
  runPosted(view, param);
  freePosted(param);
}

void postToUiThread(Posted fn, int64_t delayMs) {
  const EngineTable& e = engine();
  // An empty function returns before anything is allocated, so there is nothing to free.
  if (!fn) return;
  // The entry with a destroy-notify is preferred. Otherwise post's -1 picks the plain entry and
  // any delay of 0 or more picks the delayed one. If the needed entry is missing, fn is destroyed
  // on return and never runs.
  if (e.kzuPostToUiThreadFull != nullptr) {
    e.kzuPostToUiThreadFull(&runPosted, new Posted(std::move(fn)), delayMs, &freePosted);
  } else if (delayMs < 0 && e.mbPostToUiThread != nullptr) {
    e.mbPostToUiThread(&runPostedOnce, new Posted(std::move(fn)));
  } else if (delayMs >= 0 && e.mbPostToUiThreadDelay != nullptr) {
    e.mbPostToUiThreadDelay(&runPostedOnce, new Posted(std::move(fn)), delayMs);
  }
}

// The engine tells which frame sent the query or alert it delivers now.
bool senderIsLocal(mbWebView view) {
  const EngineTable& e = engine();
  // A module without the entry makes every sender count as not local.
  return e.kzuSenderIsLocal != nullptr && e.kzuSenderIsLocal(view) != 0;
}

}  // namespace

// The engine's C callbacks; the parameter is the page.
struct PageCallbacks {
  static void console(mbWebView, void*, int, const char* message, const char*, unsigned, const char*) {
    kzu::log::debug("ui", "Console: {}", message != nullptr ? message : "");
  }
  // Sets sender_is_local() for the length of one query or alert. The page may
  // have gone meanwhile (closed from its own handler): then nothing is put back.
  struct SenderScope {
    // The previous value is saved so that a delivery nested inside another (an alert raised during
    // a query) gives the outer one its sender back.
    SenderScope(UIStudioExpand& page, mbWebView view) : page_(page), saved_(page.senderLocal_) {
      page.senderLocal_ = senderIsLocal(view);
    }
    ~SenderScope() {
      // The handler may have removed the page, and then page_ refers to a destroyed object;
      // PageManager's liveness check keeps the destructor from writing into it.
      if (PageManager::instance().is_live(&page_)) page_.senderLocal_ = saved_;
    }
    SenderScope(const SenderScope&) = delete;
    SenderScope& operator=(const SenderScope&) = delete;
    UIStudioExpand& page_;
    bool saved_;
  };
  static void query(mbWebView view, void* param, mbJsExecState es, std::int64_t queryId, int customMsg,
                    const char* request) {
    auto* page = static_cast<UIStudioExpand*>(param);
    SenderScope sender(*page, view);
    // A null request becomes "", so handlers always get a valid string.
    guarded("query", [&] { page->onJsQueryCallback(es, queryId, customMsg, request != nullptr ? request : ""); });
  }
  static mbBool close(mbWebView, void* param, void*) {
    auto* page = static_cast<UIStudioExpand*>(param);
    // onClose and the removal are guarded separately, so a throw from onClose still takes the page
    // out of PageManager; onClose's return value is not consulted.
    guarded("close", [&] { page->onClose(); });
    guarded("close", [&] { PageManager::instance().remove_page(page); });
    return 1;
  }
  static void alert(mbWebView view, void* param, const char* text) {
    auto* page = static_cast<UIStudioExpand*>(param);
    SenderScope sender(*page, view);
    guarded("alert", [&] { page->onAlert(text != nullptr ? text : ""); });
  }
  static void documentReady(mbWebView, void* param, mbWebFrameHandle frame) {
    auto* page = static_cast<UIStudioExpand*>(param);
    // Set before the handler runs, so document_ready() is already true inside onDocumentReady.
    page->documentReady_ = true;
    guarded("document ready", [&] { page->onDocumentReady(frame); });
    if (!PageManager::instance().is_live(page)) return;  // it closed itself
    guarded("document ready", [&] { PageManager::instance().notify_document_ready(*page); });
  }
  static mbWebView createView(mbWebView, void*, int, const char* url, const void*) {
    // Links that would open a new window open in the system browser (http and https only).
    if (url != nullptr) platform::openInBrowser(url);
    // No view is created for the engine; the link only leaves through the browser.
    return 0;
  }
  static mbBool loadUrlBegin(mbWebView, void*, const char* url, mbNetJob job);
  static mbBool windowMessage(KzuWindow, void* param, unsigned msg, std::uint64_t wParam, std::int64_t lParam,
                              std::int64_t* result) {
    auto* page = static_cast<UIStudioExpand*>(param);
    bool taken = false;
    // If the handler throws, taken stays false and the message counts as not handled.
    guarded("window message", [&] { taken = page->onWindowMessage(msg, wParam, lParam, result); });
    return taken ? 1 : 0;
  }
};

namespace {

// The resource hook's answers go back to the engine's request job.
class JobResponder : public res::ResourceResponder {
 public:
  explicit JobResponder(mbNetJob job) : job_(job) {}
  void set_header(std::string_view name, std::string_view value) override {
    // The temporary std::string copies give the engine NUL-terminated text from string_views,
    // which need not end in NUL.
    engine().mbNetSetHTTPHeaderFieldUtf8(job_, std::string(name).c_str(), std::string(value).c_str(), 1);
  }
  void set_data(const void* data, std::size_t size) override {
    engine().mbNetSetData(job_, data, static_cast<int>(size));
  }

 private:
  mbNetJob job_;
};

}  // namespace

mbBool PageCallbacks::loadUrlBegin(mbWebView, void*, const char* url, mbNetJob job) {
  // JobResponder needs both network entries, so without either one the hook is skipped and the
  // engine loads as usual.
  if (url == nullptr || engine().mbNetSetData == nullptr || engine().mbNetSetHTTPHeaderFieldUtf8 == nullptr) return 0;
  guarded("resource", [&] {
    JobResponder responder(job);
    bool answered = res::ResourceContext::instance().resource_hook(url, responder);
    kzu::log::debug("ui", "{}{}", answered ? "[资源] " : "[资源] 未命中 ", url);
  });
  return 0;  // never cancels; an unanswered address loads as the engine would
}

// self_ is the cell that every PageLink shares. cut_links nulls what it points to, so links made
// earlier find nothing while the cell itself lives on.
UIStudioExpand::UIStudioExpand() : self_(std::make_shared<UIStudioExpand*>(this)) {}

UIStudioExpand::~UIStudioExpand() {
  // Links are cut first, so posted work that runs during teardown cannot reach a half-destroyed
  // page.
  cut_links();
  // The window may outlive the page (close_page destroys it after us): nothing
  // of the engine may call back into this object any more.
  const EngineTable& e = engine();
  // webview is 0 when create_window failed or never ran; then no callback was ever registered.
  if (webview == 0) return;
  forget_modal(window());
  // The message hook is cleared only if hook_window set it.
  if (hooked_ && e.kzuWindowSetMessageHook != nullptr) {
    if (KzuWindow handle = window()) e.kzuWindowSetMessageHook(handle, nullptr, nullptr);
  }
  // Only the callbacks registered with `this` are reset; console, createView and loadUrlBegin were
  // given a null parameter and hold no pointer to the page.
  if (e.mbOnJsQuery != nullptr) e.mbOnJsQuery(webview, nullptr, nullptr);
  if (e.mbOnClose != nullptr) e.mbOnClose(webview, nullptr, nullptr);
  if (e.mbOnAlertBox != nullptr) e.mbOnAlertBox(webview, nullptr, nullptr);
  if (e.mbOnDocumentReady != nullptr) e.mbOnDocumentReady(webview, nullptr, nullptr);
}

// The default creates no window, so a page that does not override init stays unregistered.
bool UIStudioExpand::init(void*) { return false; }
void UIStudioExpand::show() {
  if (engine().mbShowWindow != nullptr) engine().mbShowWindow(webview, 1);
}
void UIStudioExpand::hide() {
  if (engine().mbShowWindow != nullptr) engine().mbShowWindow(webview, 0);
}
int UIStudioExpand::onMessage(const char*, std::size_t, void*) { return 0; }
void UIStudioExpand::onDocumentReady(mbWebFrameHandle) {}
void UIStudioExpand::onAlert(const char*) {}
bool UIStudioExpand::onClose() { return true; }
void UIStudioExpand::onJsQueryCallback(mbJsExecState, std::int64_t, int, const char*) {}
bool UIStudioExpand::onWindowMessage(unsigned, std::uint64_t, std::int64_t, std::int64_t*) { return false; }

bool UIStudioExpand::create_window(const std::string& pageUrl, int width, int height) {
  const EngineTable& e = engine();
  res::ResourceContext& resources = res::ResourceContext::instance();
  // For example "main.html" becomes base_url() + "main.html", while a url containing "http"
  // anywhere is used unchanged.
  url = pageUrl.find("http") != std::string::npos ? pageUrl : resources.base_url() + pageUrl;

  // A style of 0 selects kDefaultPageStyle; every window starts at (100, 100).
  int view = e.mbCreateWebCustomWindow(nullptr, style != 0 ? style : kDefaultPageStyle, kLayeredExStyle, 100, 100,
                                       width, height);
  if (view == 0) {
    // Keeping webview at 0 makes window() return null and the destructor skip detaching.
    webview = 0;
    return false;
  }
  webview = view;
  e.mbSetWindowTitle(view, kPageWindowTitle);
  e.mbOnConsole(view, &PageCallbacks::console, nullptr);
  e.mbOnJsQuery(view, &PageCallbacks::query, this);
  e.mbOnClose(view, &PageCallbacks::close, this);
  e.mbOnAlertBox(view, &PageCallbacks::alert, this);
  e.mbOnDocumentReady(view, &PageCallbacks::documentReady, this);
  e.mbOnCreateView(view, &PageCallbacks::createView, nullptr);
  e.mbOnLoadUrlBegin(view, &PageCallbacks::loadUrlBegin, nullptr);

  if (url.size() < 8 || url.rfind("file:///", 0) != 0) {
    e.mbLoadURL(view, url.c_str());
  } else {
    std::string html;
    // If page_text throws, html stays empty and an empty document is loaded.
    guarded("page text", [&] { html = resources.page_text(url); });
    e.mbLoadHtmlWithBaseUrl(view, html.c_str(), url.c_str());
  }
  e.mbShowWindow(view, 1);
  return true;
}

void UIStudioExpand::hook_window() {
  KzuWindow handle = window();
  // With no window or no hook entry, hooked_ stays false and the destructor leaves the hook alone.
  if (handle == nullptr || engine().kzuWindowSetMessageHook == nullptr) return;
  engine().kzuWindowSetMessageHook(handle, &PageCallbacks::windowMessage, this);
  hooked_ = true;
}

KzuWindow UIStudioExpand::window() const {
  if (webview == 0 || engine().mbGetPlatformWindowHandle == nullptr) return nullptr;
  return engine().mbGetPlatformWindowHandle(webview);
}

void UIStudioExpand::run_js(int view, const char* script) {
  kzu::log::debug("ui", "Calling JavaScript function...");
  const EngineTable& e = engine();
  if (e.mbWebFrameGetMainFrame == nullptr || e.mbRunJs == nullptr || script == nullptr) return;
  mbWebFrameHandle frame = e.mbWebFrameGetMainFrame(view);
  // No closure wrapping and no callback: the script's result is dropped.
  if (frame != nullptr) e.mbRunJs(view, frame, script, 0, nullptr, nullptr, nullptr);
}

void UIStudioExpand::call_ui_js(int view, std::string script) {
  // The script is moved into the lambda, so the caller's buffer need not outlive the call. Only
  // the view number is captured, never a page.
  post(view, [view, script = std::move(script)] { run_js(view, script.c_str()); });
}

// -1 selects the engine's immediate entry in postToUiThread.
void UIStudioExpand::post(int, std::function<void()> fn) { postToUiThread(std::move(fn), -1); }

void UIStudioExpand::post_delay(int, std::function<void()> fn, int delayMs) {
  // A negative delay is clamped to 0, so post_delay always takes the delayed entry; -5 becomes 0.
  postToUiThread(std::move(fn), delayMs < 0 ? 0 : delayMs);
}

void UIStudioExpand::post_at(int webview, std::chrono::steady_clock::time_point due, std::function<void()> fn) {
  // Rounding up keeps truncation from firing early: 1.2 ms left becomes 2.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()).count();
  post_delay(
      webview,
      [webview, due, fn = std::move(fn)]() mutable {
        // If the loop ran this early, it posts itself again with the time still left; fn is moved
        // along, so it still runs only once.
        if (std::chrono::steady_clock::now() < due) {
          post_at(webview, due, std::move(fn));
          return;
        }
        fn();
      },
      static_cast<int>(left > 0 ? left : 0));
}

bool UIStudioExpand::close_rule(const char* text) {
  // Only the exact text matches; "Close" or "close " return false and the alert is left to the
  // caller.
  if (text == nullptr || std::string_view(text) != "close") return false;
  post_close();
  return true;
}

void UIStudioExpand::post_close() {
  KzuWindow handle = window();
  if (handle != nullptr && engine().kzuWindowPostMessage != nullptr) {
    // The close arrives through the window's message queue later, not during this call.
    engine().kzuWindowPostMessage(handle, KZU_WM_CLOSE, 0, 0);
  }
}

void UIStudioExpand::leave_modal() {
  KzuWindow mainWindow =
      engine().mbGetPlatformWindowHandle != nullptr ? engine().mbGetPlatformWindowHandle(MAIN_WEBVIEW) : nullptr;
  // Another modal page still open keeps the main page covered.
  const bool last = end_modal(window(), mainWindow);
  // The overlay is also hidden when either window is unknown, since end_modal then returns false
  // and would otherwise leave it showing.
  if (last || window() == nullptr || mainWindow == nullptr) run_js(MAIN_WEBVIEW, "window.showOverlay(false);");
}

}  // namespace kzu::ui
