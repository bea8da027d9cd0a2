#include "BoxMainFunction.h"

#include <filesystem>
#include <system_error>

#include "Automation.h"
#include "BoxMain.h"
#include "BoxPaths.h"
#include "DBox.h"
#include "DBoxLogic.h"
#include "EmbeddedArchive.h"
#include "EngineTable.h"
#include "Log.h"
#include "PageManager.h"
#include "Platform.h"
#include "ResourceContext.h"
#include "Settings.h"

namespace kzu::ui {
namespace {

constexpr const char* kIconEntry = "html/images/kzu.png";

// The box has no window to tell it in, so the reason goes to the terminal.
void cannotShow(const std::string& reason) {
  kzu::log::error("ui", "kzu游戏盒子: 无法显示界面: {}", reason);
}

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
  if (!png.empty()) e.kzuWindowSetIconPng(window, png.data(), png.size());
}

}  // namespace

bool startEngine(std::string* error) {
  const std::string& name = Settings::current().engine_module;
  if (!plainFileName(name)) {
    if (error != nullptr) *error = "engine_module 不是文件名: " + name;
    return false;
  }
  if (!bindEngineModule(platform::mainFolder() / name, error)) return false;
  if (engine().mbInit(nullptr) == 0) {
    if (error != nullptr) *error = "界面引擎初始化失败 (没有可用的显示)";
    return false;
  }
  return true;
}

void boxMainFunction(kzu::app::UpdateManager& manager) {
  const std::filesystem::path& folder = platform::mainFolder();
  std::filesystem::current_path(folder);

  bool firstLaunch = manager.detectFirstLaunch();
  std::error_code ec;
  if (firstLaunch || !std::filesystem::exists(boxResPath(), ec)) {
    // A new archive brings its own engine module: the one on disk may belong
    // to the program this one replaced, so it is unpacked again.
    const std::string& module = Settings::current().engine_module;
    if (res::write_embedded_archive(boxResPath()) && plainFileName(module)) std::filesystem::remove(folder / module, ec);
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

  // The box's own update is checked after each web setup fetch. Its download
  // is stopped and waited for before this returns and the manager goes away.
  kzu::app::DBoxLogic boxUpdate(&manager);
  boxUpdate.set_observer([](kzu::app::DBoxLogic::Outcome outcome) {
    UIStudioExpand::post(MAIN_WEBVIEW, [outcome] {
      automation_event(std::string("box-update ") + kzu::app::DBoxLogic::outcome_name(outcome));
      DBox::follow_update(outcome);
    });
  });
  BoxMain::set_update_check([&boxUpdate] { boxUpdate.check_updates(); });
  struct ClearUpdateCheck {
    ~ClearUpdateCheck() { BoxMain::set_update_check({}); }
  } clearUpdateCheck;

  UIStudioExpand* mainPage = PageManager::instance().open_page("BoxMain", "m_update", &manager);
  if (mainPage == nullptr) {
    cannotShow("主页面创建失败");
    return;
  }
  setWindowIcon(*mainPage);
  manager.createDesktopShortcut(platform::kBoxName, mainExecutablePath());
  startAutomationFromEnvironment();

  engine().mbRunMessageLoop();
  // A later call in the same process starts from no pages.
  PageManager::instance().close_all();
}

}  // namespace kzu::ui
