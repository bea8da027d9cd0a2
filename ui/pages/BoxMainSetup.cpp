// The web setup: fetched once per second while its refresh is due, parsed on
// the HTTP worker into a fresh object and handed to the page on the UI thread.
// A failed fetch waits a pause that grows (RetryBackoff) before the ticks may
// ask again, so a broken server is not pulled every second.
#include <chrono>
#include <utility>

#include "download/AsyncHttp.h"
#include "ui/pages/BoxMain.h"
#include "ui/pages/BoxMainScripts.h"
#include "support/BoxPaths.h"
#include "support/BoxSettings.h"
#include "ui/EngineTable.h"
#include "support/Log.h"
#include "account/MachineCode.h"
#include "account/use_info_update.h"

namespace kzu::ui {
namespace {

constexpr int kTickMs = 1000;

std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool isSuccessStatus(long status) { return status >= 200 && status < 300; }

}  // namespace

void BoxMain::refresh_tick() {
  load_web(false);
  const PageLink<BoxMain> link = page_link<BoxMain>();
  post_delay(
      webview,
      [link] {
        if (BoxMain* page = link.get()) page->refresh_tick();
      },
      kTickMs);
}

void BoxMain::load_web(bool force) {
  if (!force && !setupBackoff_.may_try(nowMs())) return;
  const bool due = setup_->refresh_due(nowMs());
  if (!due && !force) return;
  if (fetching_) {
    // One request at a time; a forced fetch follows the one under way.
    fetchAgain_ = fetchAgain_ || force;
    return;
  }
  fetch_setup();
}

void BoxMain::fetch_setup() {
  fetching_ = true;
  fetchAgain_ = false;
  const PageLink<BoxMain> link = page_link<BoxMain>();
  const std::string url = settings().web_setup_url;
  // The callback holds the client: a page that goes away does not wait for it.
  std::shared_ptr<dl::AsyncHttp> http = http_;
  http->get(url, [link, url, http](dl::HttpError error, long status, const std::string& body) mutable {
    std::shared_ptr<kzu::game::web_ini> fresh;
    std::string problem;
    if (error != dl::HttpError::Ok) {
      problem = std::string("[RESULT] Error: ") + dl::httpErrorName(error) + " " + url;
    } else if (!isSuccessStatus(status)) {
      problem = "[RESULT] Error: HTTP status " + std::to_string(status) + " " + url;
    } else {
      fresh = std::make_shared<kzu::game::web_ini>();
      if (!fresh->parse(body)) {
        problem = "[RESULT] Error: the setup text has no usable [setup] part " + url;
        fresh.reset();
      } else if (!fresh->warning.empty()) {
        console("[SETUP] " + fresh->warning);
      }
    }
    if (fresh) fresh->build_welcome_page();
    if (!problem.empty()) console(problem);
    std::string text = fresh ? body : std::string();
    post(MAIN_WEBVIEW, [link, fresh, text = std::move(text)]() mutable {
      BoxMain* page = link.get();
      if (page == nullptr) return;
      page->fetching_ = false;
      if (fresh) page->setupBackoff_.answered();
      else page->setupBackoff_.failed(nowMs());
      if (fresh) page->setup_arrived(std::move(text), std::move(fresh));
      else if (!page->setupLoaded_) page->when_ready([page] { page->show_no_setup(); });
      if (page->fetchAgain_) page->fetch_setup();
    });
    http.reset();
  });
}

void BoxMain::setup_arrived(std::string text, std::shared_ptr<kzu::game::web_ini> fresh) {
  fresh->schedule_refresh(nowMs());
  setup_ = std::move(fresh);
  setupText_ = std::move(text);
  setupLoaded_ = true;
  run_update_check();
  when_ready([this] { show_web_setup(); });
  if (boxStartPending_) {
    boxStartPending_ = false;
    report_box_start();
  }
}

void BoxMain::show_web_setup() {
  // The same text again leaves the player's game and zone alone.
  if (!setupLoaded_ || setupText_ == shownText_) return;
  shownText_ = setupText_;
  currentGame_.clear();
  gameName_.clear();
  ++attempt_;
  zone_ = ZoneRecord{};
  groups_.clear();
  stop_latency();
  const std::string index = boxmain::isWebAddress(setup_->index) ? setup_->index : std::string();
  const std::string index1 = boxmain::isWebAddress(setup_->index1) ? setup_->index1 : std::string();
  if (index != setup_->index || index1 != setup_->index1)
    console("[SETUP] game frame address is not http(s), left empty");
  run(boxmain::gameFramesScript(index, index1));
  show_game_info(boxmain::kNoGameName);
  run(boxmain::kWelcomeList);
}

// Nothing to show yet and the fetch failed: say so instead of "fetching" for
// ever. A setup shown earlier stays as it is (a failed refresh changes nothing).
void BoxMain::show_no_setup() {
  if (setupLoaded_) return;
  run(boxmain::gameFramesScript("", ""));
  run(boxmain::hintScript(boxmain::kHintNoSetup, boxmain::kRed));
}

void BoxMain::when_ready(std::function<void()> action) {
  if (document_ready()) action();
  else pending_.push_back(std::move(action));
}

void BoxMain::report_box_start() {
  if (!usage_allowed()) return;
  BoxSettings settings;
  settings.read(configIniPath());
  if (!usage_)
    usage_ =
        std::make_shared<kzu::account::use_info_update>(kzu::game::setup_log_address(), kzu::game::setup_log_token());
  if (settings.machineCode.empty()) {
    settings.machineCode = kzu::account::getMachineCode();
    if (!settings.write(configIniPath())) kzu::log::warn("ui", "[BoxMain] could not write the box settings");
  }
  usage_->reportBoxStart(settings.accountId.empty() ? "00000" : settings.accountId, settings.machineCode);
}

bool BoxMain::usage_allowed() const {
  if (settings().usage_stats) return true;
  BoxSettings stored;
  stored.read(configIniPath());
  return !stored.accountId.empty();
}

}  // namespace kzu::ui
