// What the start-up code hands the box's UI when it runs it: the facts of this
// start and the start-up services the UI calls, as plain values and
// functions. The UI sits below the start-up code and knows nothing else of it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace kzu::ui {

struct BoxStartup {
  // The first start of a newly installed or updated program: the page archive
  // is written out again.
  bool firstLaunch = false;
  // Puts the box's shortcut on the user's desktop; empty: no shortcut.
  std::function<void(const std::string& displayName, const std::filesystem::path& target)> createDesktopShortcut;
  // The box's own update check, run on the UI thread after each web setup
  // fetch. Whoever fills it keeps the update alive until the main function
  // has returned, and stops it then.
  std::function<void()> checkBoxUpdate;
  // Bytes of the box update so far and its size (-1 unknown), from any thread.
  std::function<std::pair<long long, long long>()> boxUpdateProgress;
  // Told once the main page's document is ready: this program starts well.
  std::function<void()> markGoodStart;
};

}  // namespace kzu::ui
