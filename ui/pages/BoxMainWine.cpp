// The main page's part of starting a Windows client: what Wine lacks for it
// is said in the page before anything starts, the prefix is prepared once on
// a worker thread while the hint says so, and a client that ends at once
// comes back as a notice with the last lines of its log.
#include <atomic>
#include <filesystem>
#include <thread>

#include "game/adapters/ClientWatch.h"
#include "game/adapters/GameLauncher.h"
#include "game/adapters/WineSetup.h"
#include "platform/ChildProcess.h"
#include "platform/Platform.h"
#include "ui/PageManager.h"
#include "ui/WindowPlacement.h"
#include "ui/pages/BoxMain.h"
#include "ui/pages/BoxMainScripts.h"
#include "ui/pages/Notice.h"

namespace kzu::ui {
namespace {

std::atomic<int> winePreparations{0};
constexpr int kNoticeWidth = 620;
constexpr int kNoticeHeight = 380;

}  // namespace

int BoxMain::running_wine_preparations() { return winePreparations.load(); }

void BoxMain::show_start_problem(const std::string& hint, const std::string& text) {
  console("[GAME] " + text);
  run(boxmain::hintScript(hint, boxmain::kRed));
  NoticeLink notice{"kzu游戏盒子", kNoticeWidth, kNoticeHeight, "", text};
  PageManager::instance().close_page("Notice");
  open_modal("Notice", nullptr, &notice);
}

bool BoxMain::windows_client_ready() {
  namespace fs = std::filesystem;
  const fs::path exe(zone_.clientPath);
  if (!GameInterface::isWindowsProgram(exe)) return true;
  if (preparingWine_) {
    run(boxmain::hintScript(boxmain::kHintPreparingWine, boxmain::kBlue));
    return false;
  }
  const GameInterface::LaunchConfig config = GameInterface::LaunchConfig::FromSettings();
  GameInterface::WinePlan plan = GameInterface::PlanWineStart(exe, config.wine);
  if (!plan.ok) {
    show_start_problem(boxmain::kHintCannotStart, plan.problem);
    return false;
  }
  if (!localeWarned_ && !config.locale.empty() && !platform::isLocaleAvailable(config.locale)) {
    // Said once per run; the client starts all the same.
    localeWarned_ = true;
    NoticeLink notice{"kzu游戏盒子", kNoticeWidth, kNoticeHeight, "", GameInterface::MissingLocaleText(config.locale)};
    PageManager::instance().close_page("Notice");
    open_modal("Notice", nullptr, &notice);
  }
  const fs::path prefix = GameInterface::WinePrefixFor(config.winePrefix);
  if (GameInterface::IsWinePrefixReady(prefix)) return true;

  preparingWine_ = true;
  run(boxmain::kButtonsDisabled);
  run(boxmain::hintScript(boxmain::kHintPreparingWine, boxmain::kBlue));
  const PageLink<BoxMain> link = page_link<BoxMain>();
  const fs::path log = platform::mainFolder() / "logs" / "wine-prefix.log";
  ++winePreparations;
  try {
    std::thread([link, plan, prefix, locale = config.locale, log] {
      auto result = GameInterface::PrepareWinePrefix(plan, prefix, locale, log);
      std::string problem;
      if (!result.ok) problem = "Wine 运行环境准备失败：" + result.problem + "\n\n完整日志：" + log.string();
      post(MAIN_WEBVIEW, [link, ok = result.ok, problem] {
        if (BoxMain* page = link.get()) page->wine_prefix_prepared(ok, problem);
      });
      --winePreparations;
    }).detach();
  } catch (const std::exception& e) {
    --winePreparations;
    preparingWine_ = false;
    show_start_problem(boxmain::kHintCannotStart, std::string("Wine 运行环境准备失败：") + e.what());
  }
  return false;
}

void BoxMain::wine_prefix_prepared(bool ok, const std::string& problem) {
  preparingWine_ = false;
  run(boxmain::kButtonsEnabled);
  if (!ok) {
    show_start_problem(boxmain::kHintCannotStart, problem);
    return;
  }
  run(boxmain::hintScript(boxmain::kHintConnected, boxmain::kGreen));
  start_game();
}

}  // namespace kzu::ui
