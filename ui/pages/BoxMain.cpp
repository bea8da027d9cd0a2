/*
 * Runs the main window's life and its dispatch. Process-wide hooks set by start-up code and tests
 * live in one record behind a single mutex. Readers copy a hook under the lock and call it after
 * the lock is released. init creates the window, fills in missing box settings and starts the HTTP
 * client and the refresh tick. Page messages, alerts and JS queries become account pages, game
 * starts and settings writes. Resolution and window mode are written to the settings file only
 * when they change.
 */
#include "ui/pages/BoxMain.h"

#include "game/adapters/ClientWatch.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "download/AsyncHttp.h"
#include "ui/BoxStartup.h"
#include "ui/pages/BoxMainScripts.h"
#include "ui/pages/DBox.h"
#include "support/BoxPaths.h"
#include "support/BoxSettings.h"
#include "ui/EngineTable.h"
#include "support/Log.h"
#include "account/MachineCode.h"
#include "ui/PageManager.h"
#include "platform/Platform.h"
#include "res/PageQueries.h"
#include "ui/WindowPlacement.h"
#include "account/use_info_update.h"

namespace kzu::ui {
namespace {

PageRegistration<BoxMain> registerBoxMain("BoxMain");

// The reply for a query code that no case of the switch handles.
constexpr const char* kUnknownMessage = "Unknown message type";

// Every field is read and written only while lock is held, from any thread.
struct Hooks {
  std::mutex lock;
  const BoxStartup* startup = nullptr;
  std::function<void()> updateCheck;
  std::optional<Settings> settings;
  std::function<void(int)> exit;
  std::function<void(const std::string&)> consoleObserver;
};
Hooks& hooks() {
  // Created on first use and never deleted, so the hooks stay reachable even while static objects
  // are being destroyed at exit.
  static Hooks* h = new Hooks();
  return *h;
}

}  // namespace

// Outside the anonymous namespace, so other files of the program can reach it by name;
// running_zone_checks only reads it.
std::atomic<int> zoneChecksRunning{0};

BoxMain::BoxMain() {
  // A client that ends at once or badly is shown to the player from here.
  const PageLink<BoxMain> link = page_link<BoxMain>();
  // The sink may run on any thread. The text is built there, and only the showing is posted to the
  // UI thread.
  GameInterface::SetClientEndSink([link](const GameInterface::ClientEnd& end) {
    const std::string text = GameInterface::ClientEndText(end);
    post(MAIN_WEBVIEW, [link, text] {
      if (BoxMain* page = link.get()) page->show_start_problem(boxmain::kHintClientEnded, text);
    });
  });
}

BoxMain::~BoxMain() {
  // Removes the sink installed by the constructor, so client ends are no longer sent toward this
  // page.
  GameInterface::SetClientEndSink(nullptr);
  // Requests still in flight keep the client alive through their callbacks, so
  // dropping it here never waits for them.
  http_.reset();
  // Only an adapter this page owns is stopped here.
  if (adapterOwned_) adapterOwned_->Uninit();
}

const BoxStartup* BoxMain::startup() {
  std::lock_guard lock(hooks().lock);
  return hooks().startup;
}

void BoxMain::set_update_check(std::function<void()> check) {
  std::lock_guard lock(hooks().lock);
  hooks().updateCheck = std::move(check);
}

const Settings& BoxMain::settings() {
  std::lock_guard lock(hooks().lock);
  // Settings given by a test, when there are any, take the place of Settings::current().
  return hooks().settings ? *hooks().settings : Settings::current();
}

void BoxMain::use_settings(std::optional<Settings> settings) {
  std::lock_guard lock(hooks().lock);
  hooks().settings = std::move(settings);
}

void BoxMain::set_process_exit(std::function<void(int)> exit) {
  std::lock_guard lock(hooks().lock);
  hooks().exit = std::move(exit);
}

void BoxMain::set_console_observer(std::function<void(const std::string&)> observer) {
  std::lock_guard lock(hooks().lock);
  hooks().consoleObserver = std::move(observer);
}

int BoxMain::running_zone_checks() { return zoneChecksRunning.load(); }

// Logged at debug level first; the observer is copied under the lock and called outside it.
void BoxMain::console(const std::string& line) {
  kzu::log::debug("ui", "{}", line);
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard lock(hooks().lock);
    observer = hooks().consoleObserver;
  }
  if (observer) observer(line);
}

void BoxMain::run_update_check() {
  std::function<void()> check;
  {
    std::lock_guard lock(hooks().lock);
    check = hooks().updateCheck;
  }
  if (check) check();
}

void BoxMain::run(const std::string& script) { run_js(webview, script.c_str()); }

bool BoxMain::init(void*) {
  if (!create_window("html/box_interface.html", kWidth, kHeight)) return false;
  // Made empty before any fetch, so setup_ is never null once init has run.
  setup_ = std::make_shared<kzu::game::web_ini>();

  BoxSettings stored;
  stored.read(configIniPath());
  BoxSettings updated = stored;
  // A stored token without an account id gets "00000", so a logged-in state never has an empty id.
  if (!updated.token.empty() && updated.accountId.empty()) updated.accountId = "00000";
  // The machine code is computed once and stored, so later runs read it from the file.
  if (updated.machineCode.empty()) updated.machineCode = kzu::account::getMachineCode();
  // Written only when a field changed. For example, a stored token with an empty account id makes
  // updated differ from stored, so the file is written once.
  if (!(updated == stored) && !updated.write(configIniPath()))
    kzu::log::warn("ui", "[BoxMain] could not write the box settings");

  // The game resolution until onDocumentReady reads the stored index.
  width_ = 1280;
  height_ = 720;
  hook_window();
  // Smaller, the page's labels break and its panels overlap.
  if (engine().kzuWindowSetMinSize != nullptr) engine().kzuWindowSetMinSize(window(), kWidth, kHeight);
  center_on_screen(window());

  // Started before the first tick, because the tick's fetches go through it.
  http_ = std::make_shared<dl::AsyncHttp>(2);
  http_->start();
  // The first tick now, the next a second later: one chain for the whole run.
  refresh_tick();
  // Success depends on the window having produced a webview.
  return webview != 0;
}

int BoxMain::onMessage(const char* msg, std::size_t len, void* data) {
  // A null message reads as the empty name and matches no case.
  std::string_view name(msg != nullptr ? msg : "", msg != nullptr ? len : 0);
  if (name == "startGame") {
    start_game();
  } else if (name == "m_update") {
    std::lock_guard lock(hooks().lock);
    // The pointer is stored as handed over, not copied; startup() returns it later.
    hooks().startup = static_cast<const BoxStartup*>(data);
  } else if (name == "vx_login_closed") {
    // What asked for the login goes on once the player is logged in; a login
    // given up leaves it undone. A login page opened again in its place keeps
    // the command waiting.
    if (PageManager::instance().find_page("vx_login") != nullptr) return 0;
    // Read from the file, because this message carries no settings.
    BoxSettings settings;
    settings.read(configIniPath());
    std::string next;
    // Swapped out before the checks, so a login given up leaves no command behind.
    next.swap(afterLogin_);
    // Both a token and a verified name are needed before the command resumes.
    if (settings.token.empty() || settings.verifiedName.empty()) return 0;
    // As in onAlert, zones with flag 1 have no registration page.
    if (next == "register" && zone_.flag != 1) open_modal("RegisterAccount", &zone_);
    else if (next == "start-game") start_game();
  } else if (name == "vx_login_success") {
    BoxSettings read;
    // When data is null, the settings are read from the file instead.
    const BoxSettings* settings = static_cast<const BoxSettings*>(data);
    if (settings == nullptr) {
      read.read(configIniPath());
      settings = &read;
    }
    run(boxmain::authScript(boxmain::loginText(!settings->token.empty(), !settings->verifiedName.empty())));
  }
  return 0;
}

void BoxMain::onDocumentReady(mbWebFrameHandle) {
  // A fresh document shows no game and no setup text yet, so what was remembered as shown is
  // forgotten.
  currentGame_.clear();
  shownText_.clear();
  run(boxmain::buttonScript());

  std::vector<std::function<void()>> actions;
  // Swapped out first, so an action that queues another one does not grow the vector being walked.
  actions.swap(pending_);
  for (auto& action : actions) action();

  BoxSettings settings;
  settings.read(configIniPath());
  run(boxmain::resolutionScript(settings.resolutionIndex));
  run(boxmain::windowModeScript(settings.windowMode));
  windowMode_ = settings.windowMode;
  // Only a valid index changes the size; otherwise the previous size stays.
  if (auto row = boxmain::resolutionAt(settings.resolutionIndex)) {
    width_ = row->width;
    height_ = row->height;
  }
  run(boxmain::authScript(boxmain::loginText(!settings.token.empty(), !settings.verifiedName.empty())));
  run(boxmain::versionScript(kProgramVersion));
  // markGoodStart runs on every document load, when start-up code gave one.
  if (const BoxStartup* start = startup(); start != nullptr && start->markGoodStart) start->markGoodStart();

  // A setup already in hand (the document loaded again) is shown at once.
  if (setupLoaded_ && shownText_.empty()) show_web_setup();

  if (usage_allowed()) {
    // The report needs the statistics address of the setup text.
    if (setupLoaded_) report_box_start();
    else boxStartPending_ = true;
  }
}

void BoxMain::onAlert(const char* text) {
  // The game lists are remote pages: they choose games, they do not command.
  if (!sender_is_local()) return;
  const std::uint32_t command = page_id(text);
  // Commands of the kept lists are taken first and go no further.
  if (kept_alert(command)) return;
  const EngineTable& e = engine();
  if (command == page_id("minimize")) {
    if (e.kzuWindowMinimize != nullptr) e.kzuWindowMinimize(window());
  } else if (command == page_id("close")) {
    // The close is posted before the process ends, through the test hook or endOwnProcess.
    post_close();
    std::function<void(int)> exit;
    {
      std::lock_guard lock(hooks().lock);
      exit = hooks().exit;
    }
    if (exit) exit(0);
    else platform::endOwnProcess(0);
  } else if (command == page_id("register")) {
    if (zone_.flag == 1) return;
    // A leftover command from an earlier login is dropped first. When a login page opens, the
    // command waits in afterLogin_ for "vx_login_closed".
    afterLogin_.clear();
    if (!login_page_opened(false)) open_modal("RegisterAccount", &zone_);
    else afterLogin_ = "register";
  } else if (command == page_id("change-pwd")) {
    if (zone_.flag != 1) open_modal("ChagePass", &zone_);
  } else if (command == page_id("forgot-pwd")) {
    if (zone_.flag != 1) open_modal("GetPass", &zone_);
  } else if (command == page_id("start-game")) {
    afterLogin_.clear();
    if (!login_page_opened(false)) start_game();
    else afterLogin_ = "start-game";
  } else if (command == page_id("vx_login")) {
    afterLogin_.clear();
    // Forced, so the login page opens even without a pending command.
    login_page_opened(true);
  } else if (command == page_id("box-update")) {
    DBox::open_again();
  }
}

bool BoxMain::onClose() {
  // The main window going away ends the run.
  if (engine().mbExitMessageLoop != nullptr) engine().mbExitMessageLoop();
  return true;
}

void BoxMain::onJsQueryCallback(mbJsExecState, std::int64_t queryId, int customMsg, const char* request) {
  // A null request reads as an empty text.
  const std::string text(request != nullptr ? request : "");
  // Codes outside the enum match no case and fall through to the unknown reply.
  const auto query = static_cast<res::MainQuery>(customMsg);
  // A remote frame may only choose a game.
  if (!sender_is_local() && query != res::MainQuery::ChooseGame) return;
  switch (query) {
    case res::MainQuery::ChooseGame:
      // A new choice drops only a kept game's wish; a welcome entry's wish stays, for
      // choose_wanted_zone to take once the list is there.
      if (wantedZone_ && wantedZone_->kept) wantedZone_.reset();
      // Kept so RefreshList can choose the same game again.
      lastGameJson_ = text;
      select_game(text);
      return;
    case res::MainQuery::ChooseZone: select_zone(text); return;
    case res::MainQuery::SetResolution: set_resolution(text); return;
    case res::MainQuery::OpenWebsite:
      if (setupLoaded_) open_link(setup_->logo);
      return;
    case res::MainQuery::RefreshSetup:
      // Cleared so the fetched setup is treated as new; load_web(true) forces the fetch.
      currentGame_.clear();
      load_web(true);
      return;
    case res::MainQuery::OpenService:
      if (setupLoaded_) open_link(setup_->customer_service);
      return;
    case res::MainQuery::RefreshList: select_game(lastGameJson_); return;
    case res::MainQuery::SetWindowMode: set_window_mode(text); return;
    case res::MainQuery::OpenBoxInfo:
      if (setupLoaded_) open_box_info();
      return;
    case res::MainQuery::ChooseKept: choose_kept(text); return;
    case res::MainQuery::RemoveKept: remove_kept(text); return;
  }
  // Reached only by unknown codes, since every case returns; the handled queries get no reply.
  if (engine().mbResponseQuery != nullptr) engine().mbResponseQuery(webview, queryId, customMsg, kUnknownMessage);
}

void BoxMain::set_resolution(const std::string& request) {
  // For example, "3" gives index 3, and if resolutionAt(3) has no row, nothing changes.
  auto index = boxmain::parseDecimal(request);
  auto row = index ? boxmain::resolutionAt(*index) : std::nullopt;
  if (!row) return;
  BoxSettings settings;
  settings.read(configIniPath());
  if (settings.resolutionIndex != *index) {
    settings.resolutionIndex = static_cast<int32_t>(*index);
    if (!settings.write(configIniPath())) kzu::log::warn("ui", "[BoxMain] could not write the box settings");
  }
  width_ = row->width;
  height_ = row->height;
}

void BoxMain::set_window_mode(const std::string& request) {
  auto mode = boxmain::parseDecimal(request);
  // Checked before narrowing, so "4294967296" is refused rather than wrapped into a different
  // mode.
  if (!mode || *mode < INT32_MIN || *mode > INT32_MAX) return;
  BoxSettings settings;
  settings.read(configIniPath());
  if (settings.windowMode != *mode) {
    settings.windowMode = static_cast<int32_t>(*mode);
    if (!settings.write(configIniPath())) kzu::log::warn("ui", "[BoxMain] could not write the box settings");
  }
  // Taken even when the write failed, so the running page uses the new mode.
  windowMode_ = static_cast<int>(*mode);
}

std::uint32_t BoxMain::callback_window() const {
  // The game client reports to a channel named after this number.
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window()));
}

}  // namespace kzu::ui
