/*
 * Registrations are kept in a map keyed by the page_id of their names, and live pages in a vector
 * of owning pointers. open_page either reuses a live page with that id or builds one: factory,
 * init, append, show, first message. onMessage may close pages, so a pointer is returned only if
 * the page is still in the list. close_page and close_all destroy the page object before its web
 * view. remove_page drops the page alone.
 */
#include "ui/PageManager.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "ui/EngineTable.h"
#include "ui/WindowPlacement.h"

namespace kzu::ui {

PageManager& PageManager::instance() {
  // Never destroyed: pages registered during static initialisation of other
  // files, and pages are only torn down by the engine or close_all.
  static PageManager* manager = new PageManager();
  return *manager;
}

void PageManager::register_page(const std::string& name, Factory factory) {
  std::uint32_t key = page_id(name);
  // Two different names whose hashes collide are refused here too, not only the same name twice.
  if (factories_.count(key) != 0) throw std::runtime_error("重复注册ID");
  factories_.emplace(key, Registration{name, std::move(factory)});
}

UIStudioExpand* PageManager::open_page(const char* name, std::size_t nameLen, const char* msg, std::size_t msgLen,
                                       void* data, bool reuse, void* initArg) {
  // A null name hashes as the empty string, which gives id 0.
  std::uint32_t key = page_id(std::string_view(name != nullptr ? name : "", name != nullptr ? nameLen : 0));
  // Pages open and close other pages from onMessage: nothing here may point
  // into the live list across that call.
  if (reuse) {
    UIStudioExpand* live = nullptr;
    for (const auto& page : pages_) {
      if (page->id == key) {
        live = page.get();
        break;
      }
    }
    if (live != nullptr) {
      live->show();
      live->onMessage(msg, msgLen, data);
      // Null when the message made the page close itself.
      return is_live(live) ? live : nullptr;
    }
  }
  auto factory = factories_.find(key);
  if (factory == factories_.end()) return nullptr;
  std::unique_ptr<UIStudioExpand> page(factory->second.factory());
  // A page whose init fails is destroyed by the unique_ptr and never listed.
  if (page == nullptr || !page->init(initArg)) return nullptr;
  // The id is set only after init succeeds, so init runs with the page's id not yet set to the
  // key.
  page->id = key;
  UIStudioExpand* raw = page.get();
  pages_.push_back(std::move(page));
  raw->show();
  raw->onMessage(msg, msgLen, data);
  return is_live(raw) ? raw : nullptr;  // it may have closed itself
}

bool PageManager::is_live(const UIStudioExpand* page) const {
  return std::any_of(pages_.begin(), pages_.end(), [page](const auto& live) { return live.get() == page; });
}

void PageManager::close_page(const std::string& name) {
  std::uint32_t key = page_id(name);
  auto it = std::find_if(pages_.begin(), pages_.end(), [key](const auto& page) { return page->id == key; });
  if (it == pages_.end()) return;
  // The page is moved out and erased before it is destroyed, so its destructor no longer finds it
  // in pages_. The view number is read before the page is destroyed.
  std::unique_ptr<UIStudioExpand> page = std::move(*it);
  pages_.erase(it);
  int view = page->webview;
  page.reset();
  // Nothing owns the window once its page is gone.
  if (view != 0 && engine().mbDestroyWebView != nullptr) engine().mbDestroyWebView(view);
}

UIStudioExpand* PageManager::find_page(const std::string& name) const {
  std::uint32_t key = page_id(name);
  for (const auto& page : pages_) {
    if (page->id == key) return page.get();
  }
  return nullptr;
}

bool PageManager::send_to_page(const std::string& name, const char* msg, std::size_t msgLen, void* data) {
  UIStudioExpand* page = find_page(name);
  if (page == nullptr) return false;
  page->onMessage(msg, msgLen, data);
  return true;
}

void PageManager::remove_page(UIStudioExpand* page) {
  auto it = std::find_if(pages_.begin(), pages_.end(), [page](const auto& live) { return live.get() == page; });
  if (it == pages_.end()) return;
  std::unique_ptr<UIStudioExpand> owned = std::move(*it);
  // The page is destroyed when owned leaves scope. Its web view is left to the engine, since the
  // window is already closing.
  pages_.erase(it);
}

UIStudioExpand* PageManager::open_modal_page(const std::string& name, const std::string& msg, void* data,
                                             void* initArg) {
  // After the close, reuse cannot find a live page. The child is therefore always built again and
  // gets initArg.
  close_page(name);
  UIStudioExpand* child = open_page(name.data(), name.size(), msg.data(), msg.size(), data, true, initArg);
  if (child == nullptr) return nullptr;
  KzuWindow mainWindow =
      engine().mbGetPlatformWindowHandle != nullptr ? engine().mbGetPlatformWindowHandle(MAIN_WEBVIEW) : nullptr;
  center_on(child->window(), mainWindow);
  make_modal(child->window(), mainWindow);
  UIStudioExpand::run_js(MAIN_WEBVIEW, "window.showOverlay(true);");
  return child;
}

std::string PageManager::page_name(std::uint32_t key) const {
  auto it = factories_.find(key);
  return it == factories_.end() ? std::string() : it->second.name;
}

void PageManager::close_all() {
  // Pages go from back to front. Each is taken out of the list before it is destroyed, and the
  // loop re-reads pages_ every round.
  while (!pages_.empty()) {
    std::unique_ptr<UIStudioExpand> page = std::move(pages_.back());
    pages_.pop_back();
    int view = page->webview;
    page.reset();
    if (view != 0 && engine().mbDestroyWebView != nullptr) engine().mbDestroyWebView(view);
  }
}

}  // namespace kzu::ui
