// Creates pages by name from factories registered before main, and owns the
// live pages (at most one per name) until their windows close.
//
// Threads: UI thread only, except registration, which happens during static
// initialisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/PageId.h"
#include "ui/UIStudioExpand.h"

namespace kzu::ui {

class PageManager {
 public:
  using Factory = std::function<UIStudioExpand*()>;

  static PageManager& instance();

  // Throws std::runtime_error("重复注册ID") when the name's id is taken.
  void register_page(const std::string& name, Factory factory);

  // reuse: a live page of that name is shown again and gets the message
  // (the factory is not called). Null for an unknown name or a failing init.
  UIStudioExpand* open_page(const char* name, std::size_t nameLen, const char* msg, std::size_t msgLen, void* data,
                            bool reuse = true, void* initArg = nullptr);
  UIStudioExpand* open_page(const std::string& name, const std::string& msg = {}, void* data = nullptr,
                            void* initArg = nullptr) {
    return open_page(name.data(), name.size(), msg.data(), msg.size(), data, true, initArg);
  }
  // Destroys the live page of that name and its window; nothing when none.
  void close_page(const std::string& name);
  UIStudioExpand* find_page(const std::string& name) const;
  bool send_to_page(const std::string& name, const char* msg, std::size_t msgLen, void* data);
  // Removes and destroys the page (its window is closing).
  void remove_page(UIStudioExpand* page);

  // Opens a child page over the main page: closes it by name, opens it,
  // centres it on the main window, makes it modal and shows the overlay.
  UIStudioExpand* open_modal_page(const std::string& name, const std::string& msg, void* data, void* initArg);

  // The registered name of an id; empty when unknown.
  std::string page_name(std::uint32_t id) const;
  std::size_t live_count() const { return pages_.size(); }
  // Whether the page is one of the live pages (not destroyed yet).
  bool is_live(const UIStudioExpand* page) const;

  // Told of every page whose main document has loaded (automation, tests).
  std::function<void(UIStudioExpand&)> document_ready_observer;
  void notify_document_ready(UIStudioExpand& page) {
    if (document_ready_observer) document_ready_observer(page);
  }
  // Destroys every live page (end of run, tests).
  void close_all();

 private:
  struct Registration {
    std::string name;
    Factory factory;
  };
  std::map<std::uint32_t, Registration> factories_;
  std::vector<std::unique_ptr<UIStudioExpand>> pages_;
};

// One static registration per page class, named for it (a unity build puts
// several pages in one file): `PageRegistration<BoxMain> registerBoxMain("BoxMain");`
template <class Page>
struct PageRegistration {
  explicit PageRegistration(const char* name) {
    PageManager::instance().register_page(name, [] { return static_cast<UIStudioExpand*>(new Page()); });
  }
};

}  // namespace kzu::ui
