// The kzu executable: start-up roles first, then the box itself.
#include <iostream>

#include "support/BoxPaths.h"
#include "res/EmbeddedArchive.h"
#include "app/Entry.h"

#ifdef KZU_WITH_UI
#include "ui/BoxMainFunction.h"
#include "app/DBoxLogic.h"
#include "app/Rollback.h"
#endif

int main(int argc, char** argv) {
#ifdef KZU_WITH_UI
  return kzu::app::runEntryPoint(argc, argv, [](kzu::app::UpdateManager& manager) {
    kzu::ui::BoxStartup startup;
    startup.firstLaunch = manager.detectFirstLaunch();
    startup.createDesktopShortcut = [&manager](const std::string& displayName, const std::filesystem::path& target) {
      manager.createDesktopShortcut(displayName, target);
    };
    // The box's own update: its download is stopped and waited for when the
    // UI has ended, before the manager goes away.
    kzu::app::DBoxLogic boxUpdate(&manager);
    boxUpdate.set_observer(kzu::ui::followBoxUpdate);
    startup.checkBoxUpdate = [&boxUpdate] { boxUpdate.check_updates(); };
    startup.boxUpdateProgress = [&boxUpdate] {
      return std::pair<long long, long long>(boxUpdate.downloaded(), boxUpdate.total());
    };
    startup.markGoodStart = [&manager] { kzu::app::markGoodStart(manager.mainFolder()); };
    manager.setWakeHandler([](const std::string& token) { kzu::ui::bringBoxForward(token); });
    kzu::ui::boxMainFunction(startup);
    manager.setWakeHandler({});
  });
#else
  // Console stand-in until the web UI is built: reports the start and leaves.
  return kzu::app::runEntryPoint(argc, argv, [](kzu::app::UpdateManager& manager) {
    bool first = manager.detectFirstLaunch();
    kzu::res::ensure_box_res(kzu::boxResPath(), first);
    manager.createDesktopShortcut(kzu::platform::kBoxName, kzu::mainExecutablePath());
    std::cout << "kzu " << kzu::kProgramVersion << " 主程序运行于 " << manager.mainFolder().string()
              << (first ? " (首次启动)" : "") << std::endl;
  });
#endif
}
