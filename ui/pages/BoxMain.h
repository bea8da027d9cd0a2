// The box's main window. It lives for the whole run: it shows the games of the
// web setup, the selected game's server list, probes a clicked zone, opens the
// account, notice, logo and download pages over itself and starts the game.
//
// Threads: everything here runs on the UI thread. The setup and server list
// requests and the zone check run elsewhere; their results come back through
// post() and find the page again through its page_link(), so a page that is
// gone is never touched and releasing the page never waits for them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/BoxStartup.h"
#include "game/adapters/GameInterface.h"
#include "game/catalogue/ServerEntry.h"
#include "support/RetryBackoff.h"
#include "support/Settings.h"
#include "ui/UIStudioExpand.h"
#include "game/catalogue/WebIni.h"
#include "ui/pages/KeptGames.h"
#include "ui/pages/ZoneLatency.h"
#include "ui/pages/ZoneProbe.h"
#include "ui/pages/ZoneRecord.h"

namespace kzu::account {
class use_info_update;
}
namespace dl {
class AsyncHttp;
}

namespace kzu::ui {

class BoxMain : public UIStudioExpand {
 public:
  static constexpr int kWidth = 1260;
  static constexpr int kHeight = 729;

  BoxMain();
  ~BoxMain() override;

  bool init(void* arg) override;
  int onMessage(const char* msg, std::size_t len, void* data) override;
  void onDocumentReady(mbWebFrameHandle frame) override;
  void onAlert(const char* text) override;
  bool onClose() override;
  void onJsQueryCallback(mbJsExecState es, std::int64_t queryId, int customMsg, const char* request) override;

  // ---- Process-wide hooks -------------------------------------------------
  // What the start-up code handed over with "m_update"; null before.
  static const BoxStartup* startup();
  // Run on the UI thread each time a web setup text was fetched and read (the
  // box update check sets it).
  static void set_update_check(std::function<void()> check);
  // The program settings the page reads (web setup address, usage switch);
  // kzu.ini unless a test put others in place. nullopt goes back to kzu.ini.
  static const Settings& settings();
  static void use_settings(std::optional<Settings> settings);
  // How "close" ends the process (tests record it instead).
  static void set_process_exit(std::function<void(int)> exit);
  // Lines for the console (the debug output); tests may watch them.
  static void set_console_observer(std::function<void(const std::string&)> observer);
  // Zone checks whose thread has not finished yet (tests wait on it).
  static int running_zone_checks();
  // Wine prefix preparations still running (tests wait on it).
  static int running_wine_preparations();

  // ---- State, read by tests and the pages opened from here ----------------
  const ZoneRecord& zone() const { return zone_; }
  const std::string& current_game() const { return currentGame_; }
  int window_width() const { return width_; }
  int window_height() const { return height_; }
  int window_mode() const { return windowMode_; }
  std::size_t server_group_count() const { return groups_.size(); }
  const kzu::game::web_ini* setup() const { return setupLoaded_ ? setup_.get() : nullptr; }
  bool setup_fetch_running() const { return fetching_; }
  // The pause before the ticks fetch the setup again after failures; 0 while it answers.
  std::int64_t setup_retry_pause_ms() const { return setupBackoff_.pause_ms(); }
  bool usage_reporting() const { return usage_ != nullptr; }
  // Generated server list pages kept in the page store; older ones are let go.
  static constexpr std::size_t kKeptListPages = 8;
  std::size_t kept_list_pages() const { return listPages_.size(); }
  bool list_fetch_running() const { return listFetching_; }
  // The last connect time measured for zone (g, s) of the shown list in ms
  // (negative: no answer); nothing before its first figure.
  std::optional<double> zone_latency(int group, int server) const;
  // Rounds of zone measures started since the page opened.
  std::uint32_t latency_rounds() const { return latencyRounds_; }
  static constexpr int kLatencyPeriodMs = 30000;
  // Seconds the game's clients ran, from the client runs (a run still going
  // counts up to now).
  static std::int64_t play_seconds(const std::string& game);
  // 0: the zones' list is in the column; 1: 我的收藏; 2: 最近玩过.
  int kept_shown() const { return keptShown_; }

 private:
  friend struct BoxMainAccess;

  // Setup (BoxMainSetup.cpp).
  void refresh_tick();
  void load_web(bool force);
  void fetch_setup();
  void setup_arrived(std::string text, std::shared_ptr<kzu::game::web_ini> fresh);
  void show_web_setup();
  void show_no_setup();
  void when_ready(std::function<void()> action);

  // Game and zone (BoxMainGame.cpp).
  void select_game(const std::string& gameJson);
  // Fetches a game's server list from the web or a file server (one request at
  // a time) and shows it once made into a page.
  void fetch_server_list(const std::string& serverListUrl, const std::string& gameKey, const std::string& pageName);
  void show_game_info(const std::string& name);
  void select_zone(const std::string& request);
  void zone_answered(std::uint32_t attempt, ZoneAnswer answer);
  // A zone of a game whose client connects by itself (kind 1): no probe.
  void blue_zone_chosen();
  // An entry of the welcome list names a game and its zone: the game lists are
  // asked to choose that game, and the zone is taken once its list is there.
  void welcome_entry_chosen(std::int32_t group, std::int32_t server);
  // Chooses the wanted zone (if any) in the list now shown, once.
  void choose_wanted_zone();
  void list_fetch_done();
  void keep_list_page(const std::string& pageName, std::string html);

  // Commands (BoxMainStart.cpp).
  bool login_page_opened(bool forced);
  void open_link(const kzu::game::SetupEntry& entry);
  // 盒子介绍: in the system browser, or in a notice page when no browser takes it.
  void open_box_info();
  void start_game();
  void prepare_blue_files(bool replace);

  // Windows clients (BoxMainWine.cpp).
  bool windows_client_ready();
  void wine_prefix_prepared(bool ok, const std::string& problem);
  void show_start_problem(const std::string& hint, const std::string& text);
  UIStudioExpand* open_modal(const char* name, void* data, void* initArg = nullptr);
  void report_box_start();
  bool usage_allowed() const;

  void run(const std::string& script);
  void set_resolution(const std::string& request);
  void set_window_mode(const std::string& request);
  std::uint32_t callback_window() const;

  static void console(const std::string& line);
  static void run_update_check();

  ZoneRecord zone_;
  std::shared_ptr<dl::AsyncHttp> http_;
  std::shared_ptr<kzu::game::web_ini> setup_;
  bool setupLoaded_ = false;
  std::string setupText_;  // the text of the setup in setup_
  std::string shownText_;  // the setup text shown in this document
  bool fetching_ = false;
  bool fetchAgain_ = false;
  kzu::RetryBackoff setupBackoff_;
  std::string currentGame_;
  std::string lastGameJson_;
  std::string gameName_;
  std::shared_ptr<kzu::account::use_info_update> usage_;
  bool boxStartPending_ = false;
  int width_ = 1280;
  int height_ = 720;
  int windowMode_ = 0;
  std::vector<kzu::game::STServerGroup> groups_;
  struct ListFetch {
    std::string url, gameKey, pageName;
  };
  bool listFetching_ = false;
  std::optional<ListFetch> nextList_;  // the latest choice made while a list was on its way
  std::deque<std::string> listPages_;  // generated list pages, newest last
  std::vector<std::function<void()>> pending_;
  std::uint32_t attempt_ = 0;
  std::unique_ptr<GameInterface::BaseInterface> adapterOwned_;
  bool preparingWine_ = false;
  bool localeWarned_ = false;
  // When which client was last started: while that start is under way, 开始游戏
  // for the same client is ignored (a double click must not start two).
  std::optional<std::chrono::steady_clock::time_point> startedAt_;
  std::string startedClient_;
  // The command ("register", "start-game") that asked for the QR login first.
  std::string afterLogin_;
  static constexpr std::chrono::seconds kStartSettle{5};
  // A zone to choose once its game's list is there: from a welcome entry or a
  // kept game. The newer choice takes the place of an older one.
  struct WantedZone {
    bool kept = false;  // a kept game; else a welcome entry
    std::string game;   // a kept game's name (a welcome entry's title begins with it)
    std::string title;  // a kept zone's title; a welcome entry's "<game> <zone>"
    std::string host;
    std::uint16_t port = 0;
  };
  std::optional<WantedZone> wantedZone_;

  // Zone latency of the shown list (BoxMainLatency.cpp).
  void start_latency(const std::string& pageName);
  void stop_latency();
  void measure_latency(std::uint32_t generation);
  void latency_figure(std::uint32_t generation, int group, int server, double ms);
  void latency_round_done(std::uint32_t generation);
  void flush_latency();
  std::shared_ptr<LatencyRound> latencyRound_;
  std::uint32_t latencyGeneration_ = 0;
  std::uint32_t latencyRounds_ = 0;
  std::string latencyPage_;  // the list measured; empty when none is
  std::string latencyGame_;
  std::map<std::pair<int, int>, double> latency_;
  bool latencyFlushQueued_ = false;

  // The player's own lists (BoxMainKept.cpp).
  bool kept_alert(std::uint32_t command);
  std::string kept_page_html(bool recent);
  void show_kept(bool recent);
  void choose_kept(const std::string& request);
  void remove_kept(const std::string& request);
  void list_unavailable(const std::string& game);
  std::string star_script();
  void toggle_favourite();
  void remember_start();
  int keptShown_ = 0;
  std::set<std::string> notOffered_;  // kept games whose list could not be had this run
};

}  // namespace kzu::ui
