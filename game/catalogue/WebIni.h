// The setup text of a game: a welcome server list, then a [setup] section with
// the game's links and box settings and a [blue] section with its own server
// list. The text arrives in GBK; entry texts come out as UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "game/catalogue/ServerListPage.h"

namespace kzu::game {

// One "text|number|number|text" value of [setup] (logo, customer service).
struct SetupEntry {
  std::string text;  // UTF-8
  int32_t number1 = 0;
  int32_t number2 = 0;
  std::string text2;  // UTF-8
};

// Where the welcome list is kept in the page store.
inline constexpr std::string_view kWelcomePagePath = "html\\server_list\\welcome.html";

// Receives a generated page: path in the page store and the document.
using PageStore = std::function<void(std::string path, std::string html)>;

// The setup object of one loaded game. Not locked: one thread at a time.
class web_ini {
 public:
  // Fills the object from a setup text (GBK). True when the [setup] part loaded
  // without error. `head` is taken whenever "[setup]" occurs, even when the rest
  // fails; keys missing from the text leave their fields as they were.
  [[nodiscard]] bool parse(std::string_view text);

  // The welcome list rendered as a server list document; empty when head is,
  // or when the list is longer than a server list page is made from.
  std::string welcome_page_html() const;
  // The same page with its groups (what a click on an entry names); empty
  // when head is.
  ServerListPage welcome_page() const;
  // Hands the welcome document to `store` under kWelcomePagePath. Does nothing
  // (and returns false) when head is empty.
  bool build_welcome_page(const PageStore& store) const;
  // The same into the process's page store (res::ResourceContext::instance()).
  bool build_welcome_page() const;

  // Refresh bookkeeping for the page that polls the setup address: due when no
  // next time is set or `now_ms` has reached it. A due answer moves the next time
  // to now + refresh_list seconds.
  bool refresh_due(int64_t now_ms);
  void schedule_refresh(int64_t now_ms);

  std::string head;                   // every byte before the first "[setup]" (GBK)
  SetupEntry logo;                    // "logo"
  SetupEntry customer_service;        // "客户服务"
  std::string index;                  // "index", as written
  std::string index1;                 // "index1", as written
  int32_t refresh_list = 0;           // "刷新列表" in seconds; 0 when missing
  std::string box_info;               // "box_info", as written
  std::string identity_verification;  // "实名", trimmed
  // "[Server]\r\n" and every "key=value\r\n" of [blue], in file order (GBK).
  std::string server_list;
  // One readable line per value that could not be used during the last parse
  // (e.g. a non-numeric entry number, read as 0); empty when all was well.
  std::string warning;

 private:
  std::optional<int64_t> next_refresh_ms_;
};

// Values of the last parsed setup text that other parts of the box read without
// a web_ini at hand. Safe from any thread; a key missing from a later setup text
// keeps the earlier value.
std::string setup_log_address();            // "日志", trimmed
std::string setup_log_token();              // "日志token", trimmed
std::string setup_box_version();            // "box_version"
std::string setup_box_url();                // "box_url"
std::string setup_identity_verification();  // copy of web_ini::identity_verification
// Forgets all of them (tests).
void reset_setup_values();

}  // namespace kzu::game
