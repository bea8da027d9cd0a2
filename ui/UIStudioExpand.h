// Base of every page of the box: one HTML page in one web window of the engine.
// The engine's callbacks reach the virtual operations below; native code talks
// back with run_js / call_ui_js and posts work with post / post_delay.
//
// Threads: page objects and every virtual operation belong to the UI thread.
// call_ui_js, post and post_delay may be called from any thread; what they
// carry runs later on the UI thread. A posted function must not capture a page
// that may be gone by then (look it up with PageManager::find_page instead).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "ui/engine/KzuViewApi.h"

namespace GameInterface {
class BaseInterface;
}

namespace kzu::ui {

// The main page's web view: the first the engine creates.
inline constexpr int MAIN_WEBVIEW = 1;
// WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, the default page window style.
inline constexpr std::uint32_t kDefaultPageStyle = 0x800A0000;
inline constexpr std::uint32_t kLayeredExStyle = 0x00080000;
// Title of every page window: the box's name, as the desktop lists it.
inline constexpr const char* kPageWindowTitle = "kzu游戏盒子";

class UIStudioExpand;

// The way back to a page from work that may outlive it (posted functions,
// worker and adapter callbacks): null once the page is gone. Copy it to any
// thread; call get() only on the UI thread, where pages are destroyed.
template <typename Page>
class PageLink {
 public:
  PageLink() = default;
  Page* get() const { return page_ ? static_cast<Page*>(*page_) : nullptr; }

 private:
  friend class UIStudioExpand;
  explicit PageLink(std::shared_ptr<UIStudioExpand*> page) : page_(std::move(page)) {}
  std::shared_ptr<UIStudioExpand*> page_;
};

class UIStudioExpand {
 public:
  UIStudioExpand();
  UIStudioExpand(const UIStudioExpand&) = delete;
  UIStudioExpand& operator=(const UIStudioExpand&) = delete;
  // Detaches the page from its window's callbacks; never destroys the window.
  virtual ~UIStudioExpand();

  // Creates the page's window; false leaves the page unregistered.
  virtual bool init(void* arg);
  virtual void show();
  virtual void hide();
  virtual int onMessage(const char* msg, std::size_t len, void* data);
  virtual void onDocumentReady(mbWebFrameHandle frame);
  virtual void onAlert(const char* text);
  virtual bool onClose();
  virtual void onJsQueryCallback(mbJsExecState es, std::int64_t queryId, int customMsg, const char* request);
  // Messages posted to the page's window; true when handled (then *result).
  virtual bool onWindowMessage(unsigned msg, std::uint64_t wParam, std::int64_t lParam, std::int64_t* result);

  // "http" anywhere in url: loaded unchanged; otherwise the page is
  // file:///<main folder>/<url>, its HTML from the resource archive.
  bool create_window(const std::string& url, int width, int height);
  // Routes the window's messages to onWindowMessage.
  void hook_window();

  // Runs a script in the main frame now; UI thread only.
  static void run_js(int webview, const char* script);
  // The same from any thread; the script runs later on the UI thread.
  static void call_ui_js(int webview, std::string script);
  static void post(int webview, std::function<void()> fn);
  static void post_delay(int webview, std::function<void()> fn, int delayMs);
  // Runs fn on the UI thread once `due` has come (a deadline): work run early
  // by the loop, or a clock that jumped, only waits on.
  static void post_at(int webview, std::chrono::steady_clock::time_point due, std::function<void()> fn);

  // The page window's handle, null while there is none.
  KzuWindow window() const;
  // True once the main frame's document has loaded.
  bool document_ready() const { return documentReady_; }
  // During onJsQueryCallback and onAlert: true when the sender is a local page
  // of the box (loaded from the main folder through the archive), false for a
  // frame with a remote address. The engine tells it; a page cannot forge it.
  bool sender_is_local() const { return senderLocal_; }

  // A link to this page, for work that must find it again later. Page is the
  // class of this page (or a base of it).
  template <typename Page>
  PageLink<Page> page_link() {
    static_assert(std::is_base_of_v<UIStudioExpand, Page>);
    return PageLink<Page>(self_);
  }

  std::string url;
  int webview = 0;
  std::uint32_t id = 0;
  GameInterface::BaseInterface* adapter = nullptr;  // not owned
  std::uint32_t style = 0;

 protected:
  // The child pages' alert rule: exactly "close" closes the page's window.
  bool close_rule(const char* text);
  // Posts a close to the page's own window (as the window manager would).
  void post_close();
  // What every modal child page does on its way out: once no other modal page
  // is open, hides the main page's overlay and gives the main window back its
  // input.
  void leave_modal();
  // Every link to this page finds nothing from now on. The destructor does it
  // last; a page whose own teardown may let posted work run calls it first.
  void cut_links() { *self_ = nullptr; }

 private:
  friend struct PageCallbacks;
  std::shared_ptr<UIStudioExpand*> self_;
  bool documentReady_ = false;
  bool hooked_ = false;
  bool senderLocal_ = true;
};

}  // namespace kzu::ui
