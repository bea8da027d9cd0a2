// Choosing a game: its record from the game list, its server list from its
// source (tcp:// file request or http(s) GET), rendered on the worker and put
// into the page store on the UI thread while the game is still chosen.
#include <cstdlib>
#include <optional>
#include <utility>

#include "download/AsyncHttp.h"
#include "ui/pages/BoxMain.h"
#include "ui/pages/BoxMainScripts.h"
#include "net/FileClient.h"
#include "support/JsonObject.h"
#include "platform/Platform.h"
#include "res/ResourceContext.h"
#include "ui/SafeName.h"
#include "game/catalogue/ServerListPage.h"

namespace kzu::ui {
namespace {

constexpr int kFileRequestTimeoutSeconds = 10;

// A server list text without any [server] header is not a server list.
bool hasServerSection(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.size() == 8 && line.front() == '[' && line.back() == ']') {
      std::string inner;
      for (char c : line.substr(1, 6)) inner += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (inner == "server") return true;
    }
    at = end + 1;
  }
  return false;
}

}  // namespace

void BoxMain::show_game_info(const std::string& name) {
  run(boxmain::kButtonsDisabled);
  run(boxmain::hintScript(boxmain::kHintChooseZone, boxmain::kYellow));
  run(boxmain::gameNameScript(name));
}

void BoxMain::select_game(const std::string& gameJson) {
  if (gameJson.empty()) return;
  JsonObject record(gameJson);
  std::string gameName, serverListUrl, clientUrl;
  record.Get("gameName", gameName);
  record.Get("serverListUrl", serverListUrl);
  record.Get("clientUrl", clientUrl);
  const std::string flagText = record.ValueAsString("flag");

  // Whatever the player had chosen before no longer counts, even a zone check
  // still under way.
  ++attempt_;
  groups_.clear();
  stop_latency();
  const std::string fileName = boxmain::lastComponent(clientUrl);
  const auto clientPath = isSafePathComponent(gameName)
                              ? pathUnder(platform::mainFolder() / "lander", {gameName + "_tmp", fileName})
                              : std::nullopt;
  if (!clientPath) {
    console("[GAME] refused game name or client file name: " + gameName + " / " + fileName);
    currentGame_.clear();
    zone_ = ZoneRecord{};
    run(boxmain::kButtonsDisabled);
    run(boxmain::hintScript(boxmain::kHintBadGame, boxmain::kRed));
    run(boxmain::gameNameScript(gameName));
    return;
  }

  const std::string pageName = boxmain::gamePageName(gameJson);
  run(boxmain::serverListScript(pageName));
  show_game_info(gameName);

  if (currentGame_ != gameName) zone_.server = {};
  currentGame_ = gameName;
  gameName_ = gameName;
  zone_.flag = static_cast<int>(std::strtol(flagText.c_str(), nullptr, 10));
  zone_.clientPath = clientPath->string();
  zone_.downloadUrl = clientUrl;
  // What the client must be, when the record says: checked after the download
  // and before a start of a client not yet checked.
  zone_.clientSha256 = record.ValueAsString("clientSha256");
  const std::string sizeText = record.ValueAsString("clientSize");
  char* sizeEnd = nullptr;
  const long long size = std::strtoll(sizeText.c_str(), &sizeEnd, 10);
  zone_.clientSize = !sizeText.empty() && *sizeEnd == '\0' && size >= 0 ? size : -1;

  keptShown_ = 0;
  if (zone_.flag != 1) {
    run(star_script());
    fetch_server_list(serverListUrl, gameName, pageName);
    return;
  }
  // The setup's own [blue] list: built here, at once.
  auto page = kzu::game::RenderGbkServerListPage(setup_->server_list, true);
  if (!page.warning.empty()) console("[SERVER] " + page.warning);
  if (!page.error.empty()) console("[SERVER] " + page.error);
  keep_list_page(pageName, std::move(page.html));
  groups_ = std::move(page.groups);
  run(star_script());
  run(boxmain::serverListScript(pageName));
  run(boxmain::kButtonsEnabled);
  start_latency(pageName);
  choose_wanted_zone();
}

void BoxMain::fetch_server_list(const std::string& serverListUrl, const std::string& gameKey,
                                const std::string& pageName) {
  // One list request at a time, whatever a game frame sends: a choice made
  // meanwhile waits, and a newer one takes its place.
  if (listFetching_) {
    nextList_ = ListFetch{serverListUrl, gameKey, pageName};
    return;
  }
  listFetching_ = true;
  const PageLink<BoxMain> link = page_link<BoxMain>();
  // Runs on the request's thread: parse and render, then back to the page.
  auto deliver = [link, gameKey, pageName](bool ok, const std::string& gbkText, const std::string& failure) {
    std::optional<kzu::game::ServerListPage> page;
    if (!ok) {
      console(failure);
    } else if (!hasServerSection(gbkText)) {
      console("[RESULT] Error: no [server] section in the server list of " + gameKey);
    } else {
      page = kzu::game::RenderGbkServerListPage(gbkText, true);
      if (!page->warning.empty()) console("[SERVER] " + page->warning);
      if (!page->error.empty()) console("[SERVER] " + page->error);
    }
    post(MAIN_WEBVIEW, [link, gameKey, pageName, page = std::move(page)]() mutable {
      BoxMain* self = link.get();
      if (self == nullptr) return;
      if (page && self->currentGame_ != gameKey) {
        console("[SERVER] the list of " + gameKey + " dropped: another game is chosen");
      } else if (page) {
        self->keep_list_page(pageName, std::move(page->html));
        self->groups_ = std::move(page->groups);
        self->run(boxmain::serverListScript(pageName));
        self->start_latency(pageName);
        self->choose_wanted_zone();
      } else {
        self->list_unavailable(gameKey);
      }
      self->list_fetch_done();
    });
  };

  if (serverListUrl.rfind("tcp://", 0) == 0) {
    const std::string conn = platform::utf8ToGbk(serverListUrl.substr(6));
    net::FileClient::request(
        conn,
        [deliver](net::FileClient::Status status, const std::string& text) {
          switch (status) {
            case net::FileClient::Success: deliver(true, text, {}); break;
            case net::FileClient::NotFound: deliver(false, {}, "[RESULT] File not found."); break;
            case net::FileClient::Timeout: deliver(false, {}, "[RESULT] Request timeout."); break;
            default: deliver(false, {}, "[RESULT] Error: " + text); break;
          }
        },
        kFileRequestTimeoutSeconds);
  } else if (serverListUrl.rfind("http://", 0) == 0 || serverListUrl.rfind("https://", 0) == 0) {
    std::shared_ptr<dl::AsyncHttp> http = http_;
    http->get(serverListUrl, [deliver, http](dl::HttpError error, long status, const std::string& body) mutable {
      if (error != dl::HttpError::Ok) {
        deliver(false, {}, std::string("[RESULT] Error: ") + dl::httpErrorName(error));
      } else if (status < 200 || status > 299) {
        deliver(false, {}, "[RESULT] Error: HTTP status " + std::to_string(status));
      } else {
        deliver(true, body, {});
      }
      http.reset();
    });
  } else {
    console("[RESULT] Error: unknown server list address: " + serverListUrl);
    listFetching_ = false;
  }
}

void BoxMain::list_fetch_done() {
  listFetching_ = false;
  if (!nextList_) return;
  ListFetch next = std::move(*nextList_);
  nextList_.reset();
  if (next.gameKey == currentGame_) fetch_server_list(next.url, next.gameKey, next.pageName);
}

// Generated list pages are let go once they are no longer among the recent
// ones: a game frame that names thousands of games does not keep thousands.
void BoxMain::keep_list_page(const std::string& pageName, std::string html) {
  auto& store = res::ResourceContext::instance();
  store.put_page("html/server_list/" + pageName + ".html", std::move(html));
  std::erase(listPages_, pageName);
  listPages_.push_back(pageName);
  while (listPages_.size() > kKeptListPages) {
    store.remove_page("html/server_list/" + listPages_.front() + ".html");
    listPages_.pop_front();
  }
}

}  // namespace kzu::ui
