// The player's own lists in the server list column: 我的收藏 (games kept with
// the star beside the game's name, each with its last zone) and 最近玩过 (the
// last (game, zone) started, with when and the game's play time from the
// client runs). A click on an entry chooses its game and, once the game's list
// is there, its zone, just as a player's own clicks would.
#include <chrono>
#include <ctime>
#include <fmt/format.h>

#include "game/adapters/ClientRuns.h"
#include "game/catalogue/TextPieces.h"
#include "res/PageQueries.h"
#include "res/ResourceContext.h"
#include "support/JsonObject.h"
#include "ui/JsString.h"
#include "ui/PageId.h"
#include "ui/pages/BoxMain.h"
#include "ui/pages/BoxMainScripts.h"

namespace kzu::ui {
namespace {

constexpr const char* kKeptPage = "kept";

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// When this box started: a run with no end from before then is one whose box
// ended before it, and its length is not known.
const std::int64_t kBoxStarted = nowSeconds();

std::string localTime(std::int64_t seconds) {
  // The UI thread's own use; nothing else here asks for local times.
  const std::time_t t = static_cast<std::time_t>(seconds);
  const std::tm* parts = std::localtime(&t);
  if (parts == nullptr) return {};
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", parts);
  return text;
}

std::string duration(std::int64_t seconds) {
  if (seconds < 3600) return fmt::format("{}分{:02}秒", seconds / 60, seconds % 60);
  return fmt::format("{}小时{:02}分", seconds / 3600, seconds % 3600 / 60);
}

constexpr std::string_view kKeptStyle = R"css(body { margin: 0; background: #000; color: #e8e8e8;
  font: 14px/1.5 "Noto Sans CJK SC", sans-serif; user-select: none; }
h1 { font-size: 15px; color: #ff7700; margin: 8px 10px; }
.empty { color: #9e9e9e; margin: 12px 10px; }
.kept { display: flex; align-items: center; gap: 8px; margin: 4px 6px; padding: 6px 8px; min-height: 30px;
  background: #141414; border: 1px solid #333; cursor: pointer; }
.kept:hover, .kept:focus { border-color: #ffd54f; outline: none; background: #202020; }
.kept .what { flex: 1; }
.kept .game { color: #ffb74d; font-weight: bold; }
.kept .zone { color: #e8e8e8; margin-left: 6px; }
.kept .info { display: block; color: #9e9e9e; font-size: 12px; }
.kept .gone { color: #ff5722; font-size: 12px; margin-left: 6px; }
.kept .remove { color: #bbb; padding: 2px 8px; border: 1px solid #555; }
.kept .remove:hover, .kept .remove:focus { color: #fff; border-color: #ffd54f; outline: none; }
)css";

// Enter or Space chooses the focused entry (or its remove button), the arrows
// walk the entries.
constexpr std::string_view kKeptScript = R"js(
document.addEventListener('keydown', function (event) {
  const target = event.target;
  if (!target || !target.classList) return;
  if ((event.key === 'Enter' || event.key === ' ') && (target.classList.contains('kept') || target.classList.contains('remove'))) {
    event.preventDefault();
    target.click();
    return;
  }
  if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
  const all = Array.from(document.querySelectorAll('.kept'));
  const at = all.indexOf(target.closest('.kept'));
  const next = all[at + (event.key === 'ArrowDown' ? 1 : -1)];
  if (next) { event.preventDefault(); next.focus(); }
});
)js";

}  // namespace

bool BoxMain::kept_alert(std::uint32_t command) {
  if (command == page_id("top-img.collection")) {
    show_kept(false);
  } else if (command == page_id("top-img.record")) {
    show_kept(true);
  } else if (command == page_id("favourite")) {
    toggle_favourite();
  } else if (command == page_id("top-img.hall")) {
    // Back from the player's lists to the games: the chosen game's zones, or the welcome list.
    if (keptShown_ == 0) return true;
    keptShown_ = 0;
    if (!currentGame_.empty() && !lastGameJson_.empty()) select_game(lastGameJson_);
    else run(boxmain::kWelcomeList);
  } else if (command == page_id("top-img.manual")) {
    open_modal("BoxHelp", nullptr);
  } else if (command == page_id("settings")) {
    open_modal("BoxSettingsPage", nullptr);
  } else {
    return false;
  }
  return true;
}

std::int64_t BoxMain::play_seconds(const std::string& game) {
  const auto runs = GameInterface::ClientRuns::box().runs();
  const std::int64_t now = nowSeconds();
  std::int64_t total = 0;
  // The newest run of the game without an end may still go on.
  int newestOpen = -1;
  for (int i = 0; i < static_cast<int>(runs.size()); ++i)
    if (runs[i].game == game && runs[i].end == 0) newestOpen = i;
  for (int i = 0; i < static_cast<int>(runs.size()); ++i) {
    const auto& run = runs[i];
    if (run.game != game) continue;
    if (run.end >= run.start && run.end != 0) total += run.end - run.start;
    else if (i == newestOpen && run.start >= kBoxStarted && now > run.start) total += now - run.start;
  }
  return total;
}

std::string BoxMain::kept_page_html(bool recent) {
  KeptGames list = recent ? KeptGames::recent() : KeptGames::favourites();
  const auto& entries = list.entries();
  using kzu::game::escapeHtml;
  std::string html = "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"UTF-8\"><title>" +
                     std::string(recent ? "最近玩过" : "我的收藏") + "</title><style>" + std::string(kKeptStyle) +
                     "</style></head><body>\n";
  html += "<h1>" + std::string(recent ? "最近玩过" : "我的收藏") + "</h1>\n";
  if (entries.empty()) {
    html += recent ? "<div class=\"empty\">还没有玩过的游戏。开始一个游戏后，它会出现在这里。</div>\n"
                   : "<div class=\"empty\">还没有收藏。选择游戏后点击游戏名旁的 ☆ 即可收藏。</div>\n";
  }
  const char kind = recent ? 'r' : 'f';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const KeptGame& e = entries[i];
    html += fmt::format("<div class=\"kept\" tabindex=\"0\" onclick=\"mbQuery({}, '{}:{}')\"><span class=\"what\">",
                        res::queryCode(res::MainQuery::ChooseKept), kind, i);
    html += "<span class=\"game\">" + escapeHtml(e.game) + "</span>";
    if (!e.zone.empty()) html += "<span class=\"zone\">" + escapeHtml(e.zone) + "</span>";
    if (notOffered_.count(e.game) != 0) html += "<span class=\"gone\">（暂不提供）</span>";
    if (recent) {
      html +=
          "<span class=\"info\">上次 " + localTime(e.when) + " · 共玩 " + duration(play_seconds(e.game)) + "</span>";
    }
    html += "</span>";
    if (!recent) {
      html += fmt::format(
          "<span class=\"remove\" tabindex=\"0\" title=\"移除\" onclick=\"event.stopPropagation(); mbQuery({}, "
          "'{}')\">移除</span>",
          res::queryCode(res::MainQuery::RemoveKept), i);
    }
    html += "</div>\n";
  }
  html += "<script>" + std::string(kKeptScript) + "</script></body></html>\n";
  return html;
}

void BoxMain::show_kept(bool recent) {
  // The zones' list leaves the column: nothing of it is measured or clicked.
  ++attempt_;
  groups_.clear();
  stop_latency();
  keptShown_ = recent ? 2 : 1;
  res::ResourceContext::instance().put_page(std::string("html/server_list/") + kKeptPage + ".html",
                                            kept_page_html(recent));
  run(boxmain::serverListScript(kKeptPage));
}

void BoxMain::choose_kept(const std::string& request) {
  if (request.size() < 3 || request[1] != ':' || (request[0] != 'f' && request[0] != 'r')) return;
  const auto index = boxmain::parseDecimal(request.substr(2));
  KeptGames list = request[0] == 'r' ? KeptGames::recent() : KeptGames::favourites();
  const auto& entries = list.entries();
  if (!index || *index < 0 || static_cast<std::size_t>(*index) >= entries.size()) return;
  const KeptGame chosen = entries[static_cast<std::size_t>(*index)];
  keptShown_ = 0;
  wantedZone_ = WantedZone{true, chosen.game, chosen.zone, chosen.host, chosen.port};
  lastGameJson_ = chosen.gameJson;
  select_game(chosen.gameJson);
  // A game of the setup's own list has its zones at once.
  if (!groups_.empty()) choose_wanted_zone();
}

void BoxMain::remove_kept(const std::string& request) {
  const auto index = boxmain::parseDecimal(request);
  KeptGames list = KeptGames::favourites();
  const auto& entries = list.entries();
  if (!index || *index < 0 || static_cast<std::size_t>(*index) >= entries.size()) return;
  const std::string game = entries[static_cast<std::size_t>(*index)].game;
  list.remove(game);
  if (game == currentGame_) run(star_script());
  show_kept(false);
}

void BoxMain::list_unavailable(const std::string& game) {
  notOffered_.insert(game);
  if (wantedZone_ && wantedZone_->kept && wantedZone_->game == game) wantedZone_.reset();
}

std::string BoxMain::star_script() {
  int state = -1;
  if (!currentGame_.empty() && !lastGameJson_.empty()) state = KeptGames::favourites().has(currentGame_) ? 1 : 0;
  return "if (window.setFavourite) window.setFavourite(" + std::to_string(state) + ");";
}

void BoxMain::toggle_favourite() {
  if (currentGame_.empty() || lastGameJson_.empty()) return;
  KeptGames list = KeptGames::favourites();
  if (list.has(currentGame_)) {
    list.remove(currentGame_);
  } else {
    KeptGame entry{currentGame_, lastGameJson_, zone_.server.title, zone_.server.host, zone_.server.portNumber(),
                   nowSeconds()};
    list.put(entry);
  }
  run(star_script());
  if (keptShown_ == 1) show_kept(false);
}

void BoxMain::remember_start() {
  if (currentGame_.empty() || lastGameJson_.empty()) return;
  KeptGame entry{currentGame_, lastGameJson_, zone_.server.title, zone_.server.host, zone_.server.portNumber(),
                 nowSeconds()};
  KeptGames::recent().put(entry);
  // A kept game remembers the zone it was last started in.
  KeptGames favourites = KeptGames::favourites();
  if (favourites.has(currentGame_)) favourites.put(entry);
}

}  // namespace kzu::ui
