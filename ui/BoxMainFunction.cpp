#include "ui/BoxMainFunction.h"

#include <filesystem>
#include <system_error>

#include "download/Downloader.h"
#include "ui/Automation.h"
#include "ui/pages/BoxMain.h"
#include "support/BoxPaths.h"
#include "ui/pages/DBox.h"
#include "res/EmbeddedArchive.h"
#include "ui/EngineTable.h"
#include "support/Log.h"
#include "ui/PageManager.h"
#include "platform/Platform.h"
#include "res/ResourceContext.h"
#include "support/Settings.h"

namespace kzu::ui {
namespace {

constexpr const char* kIconEntry = "html/images/kzu.png";

// The box has no window to tell it in, so the reason goes to the terminal.
void cannotShow(const std::string& reason) { kzu::log::error("ui", "kzu游戏盒子: 无法显示界面: {}", reason); }

// A module setting is a plain file name in the main folder, nothing else.
bool plainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

void setWindowIcon(UIStudioExpand& page) {
  const EngineTable& e = engine();
  KzuWindow window = page.window();
  if (window == nullptr || e.kzuWindowSetIconPng == nullptr) return;
  res::ResourceContext& resources = res::ResourceContext::instance();
  std::string png = resources.page_text(resources.base_url() + kIconEntry);
  if (png.empty()) return;
  e.kzuWindowSetIconPng(window, png.data(), png.size());
  // The same picture for the desktop entries, which name it by the window id;
  // a box installed without the package has no icon in the theme otherwise.
  platform::installUserIcon(png);
}

}  // namespace

void followBoxUpdate(BoxUpdateOutcome outcome) {
  UIStudioExpand::post(MAIN_WEBVIEW, [outcome] {
    automationEvent(std::string("box-update ") + boxUpdateOutcomeName(outcome));
    DBox::follow_update(outcome);
  });
}

void bringBoxForward(const std::string& token) {
  UIStudioExpand::post(MAIN_WEBVIEW, [token] {
    UIStudioExpand* page = PageManager::instance().find_page("BoxMain");
    if (page == nullptr) return;
    const EngineTable& e = engine();
    if (e.kzuWindowPresent != nullptr && page->window() != nullptr) e.kzuWindowPresent(page->window(), token.c_str());
    else if (e.mbShowWindow != nullptr) e.mbShowWindow(MAIN_WEBVIEW, 1);
    automationEvent("box-forward");
  });
}

bool startEngine(std::string* error) {
  const std::string& name = Settings::current().engine_module;
  if (!plainFileName(name)) {
    if (error != nullptr) *error = "engine_module 不是文件名: " + name;
    return false;
  }
  if (!bindEngineModule(platform::mainFolder() / name, error)) return false;
  // The engine keeps its site data and cache in the main folder, like
  // everything else of the box.
  const std::string dataFolder = (platform::mainFolder() / "webview" / "data").string();
  const std::string cacheFolder = (platform::mainFolder() / "webview" / "cache").string();
  const KzuViewSettings viewSettings{dataFolder.c_str(), cacheFolder.c_str()};
  if (engine().mbInit(&viewSettings) == 0) {
    if (error != nullptr) *error = "界面引擎初始化失败 (没有可用的显示)";
    return false;
  }
  return true;
}

void boxMainFunction(BoxStartup& startup) {
  const std::filesystem::path& folder = platform::mainFolder();
  std::filesystem::current_path(folder);

  std::error_code ec;
  if (startup.firstLaunch || !std::filesystem::exists(boxResPath(), ec)) {
    // A new archive brings its own engine module: the one on disk may belong
    // to the program this one replaced, so it is unpacked again.
    const std::string& module = Settings::current().engine_module;
    if (res::writeEmbeddedArchive(boxResPath()) && plainFileName(module)) std::filesystem::remove(folder / module, ec);
  }
  try {
    res::ResourceContext::instance().prepare();
  } catch (const std::exception& e) {
    cannotShow(e.what());
    return;
  }

  std::string error;
  if (!startEngine(&error)) {
    cannotShow(error);
    return;
  }

  // The box's own update is checked after each web setup fetch; the check
  // is let go before this returns, and the start-up code stops the update.
  BoxMain::set_update_check(startup.checkBoxUpdate);
  struct ClearUpdateCheck {
    ~ClearUpdateCheck() { BoxMain::set_update_check({}); }
  } clearUpdateCheck;

  UIStudioExpand* mainPage = PageManager::instance().open_page("BoxMain", "m_update", &startup);
  if (mainPage == nullptr) {
    cannotShow("主页面创建失败");
    return;
  }
  setWindowIcon(*mainPage);
  if (startup.createDesktopShortcut) startup.createDesktopShortcut(platform::kBoxName, mainExecutablePath());
  startAutomationFromEnvironment();

  engine().mbRunMessageLoop();
  // A later call in the same process starts from no pages.
  PageManager::instance().close_all();
  // A download page closed last lets its download end on its own; the windows
  // are gone, so waiting here keeps no player waiting, and the index is saved.
  dl::Downloader::waitForLetGo(std::chrono::seconds(5));
}

}  // namespace kzu::ui
