// The main page's commands that open other pages or start the game.
#include <filesystem>
#include <system_error>
#include <thread>

#include "download/ClientCheck.h"
#include "ui/pages/BoxMain.h"
#include "ui/pages/BoxMainScripts.h"
#include "support/BoxPaths.h"
#include "support/BoxSettings.h"
#include "game/adapters/CreateAdapter.h"
#include "ui/EngineTable.h"
#include "game/adapters/ClientWatch.h"
#include "game/adapters/GameLauncher.h"
#include "ui/pages/Notice.h"
#include "ui/PageManager.h"
#include "platform/Platform.h"
#include "ui/SafeName.h"
#include "ui/WindowPlacement.h"
#include "account/use_info_update.h"

namespace kzu::ui {

UIStudioExpand* BoxMain::open_modal(const char* name, void* data, void* initArg) {
  UIStudioExpand* page = PageManager::instance().open_modal_page(name, "", data, initArg);
  if (page == nullptr) console(std::string("[PAGE] could not open ") + name);
  return page;
}

bool BoxMain::login_page_opened(bool forced) {
  if (setup_->identity_verification.empty()) return false;
  PageManager::instance().close_page("vx_login");
  if (!forced) {
    BoxSettings settings;
    settings.read(configIniPath());
    if (!settings.token.empty() && !settings.verifiedName.empty()) return false;
  }
  // Without a login page to show, the player goes on as if none was needed.
  return open_modal("vx_login", nullptr) != nullptr;
}

void BoxMain::open_link(const kzu::game::SetupEntry& entry) {
  if (!boxmain::isWebAddress(entry.text2)) {
    console("[LINK] not an http(s) address: " + entry.text2);
    return;
  }
  if (!entry.text.empty() && entry.number1 >= 0 && entry.number2 >= 0) {
    NoticeLink link{entry.text, entry.number1, entry.number2, entry.text2, ""};
    PageManager::instance().close_page("Notice");
    open_modal("Notice", nullptr, &link);
    return;
  }
  platform::openInBrowser(entry.text2);
}

void BoxMain::open_box_info() {
  const std::string address = setup_->box_info;
  if (!boxmain::isWebAddress(address)) {
    console("[LINK] not an http(s) address: " + address);
    return;
  }
  // xdg-open may wait for the browser, or find none at all: its answer is
  // awaited away from the UI thread.
  const PageLink<BoxMain> link = page_link<BoxMain>();
  try {
    std::thread([link, address] {
      if (platform::openInBrowserAndWait(address, 10000)) return;
      post(MAIN_WEBVIEW, [link, address] {
        BoxMain* page = link.get();
        if (page == nullptr) return;
        page->console("[LINK] no browser took the address; shown in a notice page: " + address);
        NoticeLink link{"盒子介绍", 900, 600, address, ""};
        PageManager::instance().close_page("Notice");
        page->open_modal("Notice", nullptr, &link);
      });
    }).detach();
  } catch (const std::exception& e) {
    console(std::string("[LINK] ") + e.what());
  }
}

void BoxMain::prepare_blue_files(bool replace) {
  // The LF engine's start files wait in lander/blue/<client file>; before the
  // start they are copied over the client path, replacing what is there. After
  // the start only what went missing is put back: a file the running client
  // has open is never rewritten under it.
  namespace fs = std::filesystem;
  const auto mode = replace ? fs::copy_options::overwrite_existing : fs::copy_options::skip_existing;
  const fs::path target = fs::path(zone_.clientPath);
  const auto source = pathUnder(platform::mainFolder() / "lander", {"blue", target.filename().string()});
  std::error_code ec;
  if (!source || !fs::exists(*source, ec)) return;
  fs::create_directories(target.parent_path(), ec);
  if (fs::is_directory(*source, ec)) {
    fs::copy(*source, target, fs::copy_options::recursive | mode, ec);
  } else {
    fs::copy_file(*source, target, mode, ec);
  }
  if (ec) console("[GAME] copying the start files failed: " + ec.message());
}

void BoxMain::start_game() {
  if (zone_.flag == -1 || zone_.clientPath.empty()) return;
  // A double click must not start the same client twice (one that has gone
  // meanwhile is fetched again, below).
  std::error_code gone;
  if (startedAt_ && startedClient_ == zone_.clientPath &&
      std::chrono::steady_clock::now() - *startedAt_ < kStartSettle &&
      std::filesystem::exists(std::filesystem::path(zone_.clientPath), gone)) {
    console("[GAME] a start is under way, the click is ignored");
    return;
  }
  adapter = nullptr;
  if (adapterOwned_) adapterOwned_->Uninit();
  adapterOwned_.reset();
  adapterOwned_ = GameInterface::CreateAdapter(
      zone_.flag, [](int kind) { console("[GAME] adapter for engine kind " + std::to_string(kind)); });
  adapter = adapterOwned_.get();
  if (zone_.flag == 1) prepare_blue_files(true);

  std::error_code ec;
  // A client the record gives a hash for starts only once it was checked as it
  // is now; the download page checks one that was not (on a worker), and
  // fetches it only when it is missing.
  const bool present = std::filesystem::exists(std::filesystem::path(zone_.clientPath), ec);
  if (present && (zone_.clientSha256.empty() || dl::verifiedBefore(zone_.clientPath, zone_.clientSha256))) {
    if (!windows_client_ready()) return;
    GameInterface::SetClientContext({gameName_, zone_.server.name});
    remember_start();
    if (!usage_ && usage_allowed()) {
      usage_ =
          std::make_shared<kzu::account::use_info_update>(kzu::game::setup_log_address(), kzu::game::setup_log_token());
    }
    if (usage_) usage_->reportGameStats(gameName_);
    GameInterface::StartGameInfo info;
    info.gameExePath = zone_.clientPath;
    info.callbackWindow = callback_window();
    info.host = zone_.server.host;
    info.port = zone_.server.portNumber();
    info.account = zone_.server.field2;
    info.extraText = zone_.server.field6;
    info.option1 = static_cast<std::uint16_t>(zone_.server.field7);
    info.option2 = windowMode_;
    info.option3 = width_;
    info.option4 = height_;
    startedAt_ = std::chrono::steady_clock::now();
    startedClient_ = zone_.clientPath;
    if (adapterOwned_) adapterOwned_->StartGame(info, true);
    else GameInterface::LaunchGame(info.gameExePath, "", true);
    GameInterface::SetClientContext({});
    if (zone_.flag == 1) {
      PageManager& pages = PageManager::instance();
      pages.close_page("Lf_Logo");
      UIStudioExpand* logo = pages.open_page("Lf_Logo", "", &zone_);
      if (logo != nullptr) center_on(logo->window(), window());
      if (engine().kzuWindowMinimize != nullptr) engine().kzuWindowMinimize(window());
      prepare_blue_files(false);
    }
    return;
  }

  PageManager& pages = PageManager::instance();
  // A download already running keeps its own zone: the start waits for it.
  if (pages.find_page("DownloadGame") != nullptr) return;
  UIStudioExpand* download = pages.open_page("DownloadGame", "init", &zone_);
  if (download == nullptr) {
    console("[PAGE] could not open DownloadGame");
    return;
  }
  center_on(download->window(), window());
  make_modal(download->window(), window());
  run(boxmain::kOverlayOn);
}

}  // namespace kzu::ui
