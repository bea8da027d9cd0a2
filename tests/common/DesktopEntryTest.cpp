// The desktop entry that stands for the box's shortcut, checked by the desktop
// entry validator for main folders with characters the format must escape.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <optional>
#include <string>

#include "platform/Platform.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kzu::test::readText;

// Points HOME (and so the desktop folder) into a sandbox for one test.
class DesktopEntry : public ::testing::Test {
 protected:
  DesktopEntry() {
    if (const char* h = std::getenv("HOME")) oldHome_ = h;
    if (const char* c = std::getenv("XDG_CONFIG_HOME")) oldConfig_ = c;
    if (const char* d = std::getenv("XDG_DATA_HOME")) oldData_ = d;
    ::setenv("HOME", box_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }
  ~DesktopEntry() override {
    if (oldHome_) ::setenv("HOME", oldHome_->c_str(), 1);
    if (oldConfig_) ::setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
    if (oldData_) ::setenv("XDG_DATA_HOME", oldData_->c_str(), 1);
  }

  kzu::test::Sandbox box_{"kzu-desktop"};
  std::optional<std::string> oldHome_, oldConfig_, oldData_;
};

TEST_F(DesktopEntry, AwkwardMainFoldersGiveValidEntriesThatReadBack) {
  const std::string folders[] = {
      "kzu游戏盒子",
      "my box",
      " leading blank",
      "quote \" and 'single'",
      "back\\slash\\\\double",
      "dollar $HOME `tick` 100% %f",
      "tab\there",
  };
  const fs::path entry = box_ / "Desktop" / "kzu游戏盒子.desktop";
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const fs::path target = box_ / folder / "kzu";
    fs::remove(entry);
    ASSERT_TRUE(kzu::platform::createDesktopEntry("kzu游戏盒子", target));
    auto r = kzu::test::runProgram("/usr/bin/desktop-file-validate", {entry.string()});
    EXPECT_EQ(r.exitCode, 0) << r.output << readText(entry);
    EXPECT_EQ(r.output, "") << readText(entry);
    EXPECT_EQ(kzu::platform::desktopEntryTarget(entry), target.string()) << readText(entry);
  }
}

TEST_F(DesktopEntry, EntryForTheSameTargetIsLeftAlone) {
  const fs::path target = box_ / "Box \\ 1" / "kzu";
  const fs::path entry = box_ / "Desktop" / "kzu游戏盒子.desktop";
  ASSERT_TRUE(kzu::platform::createDesktopEntry("kzu游戏盒子", target));
  const std::string first = readText(entry);
  // Other letter case and the other slash still name the same target.
  std::string other = target.string();
  for (char& c : other) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  kzu::test::writeText(entry, first + "X-Mark=kept\n");
  ASSERT_TRUE(kzu::platform::createDesktopEntry("kzu游戏盒子", other));
  EXPECT_EQ(readText(entry), first + "X-Mark=kept\n");
  ASSERT_TRUE(kzu::platform::createDesktopEntry("kzu游戏盒子", box_ / "elsewhere" / "kzu"));
  EXPECT_EQ(kzu::platform::desktopEntryTarget(entry), (box_ / "elsewhere" / "kzu").string());
}

// Docks match the box's windows to an entry by its StartupWMClass and draw its
// Icon from the icon theme: the shortcut the box writes and the package's menu
// entry name the same id, icon, name and categories.
TEST_F(DesktopEntry, ShortcutMatchesThePackagedMenuEntry) {
  ASSERT_TRUE(kzu::platform::createDesktopEntry(kzu::platform::kBoxName, box_ / "box" / "kzu"));
  auto keys = [](const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    return out;
  };
  auto shortcut = keys(readText(box_ / "Desktop" / "kzu游戏盒子.desktop"));
  auto menu = keys(readText(fs::path(KZU_SOURCE_DIR) / "packaging" / "kzu.desktop"));
  EXPECT_EQ(shortcut["Icon"], kzu::platform::kAppId);
  for (const char* key : {"Name", "Icon", "StartupWMClass", "Categories"}) EXPECT_EQ(shortcut[key], menu[key]) << key;
}

TEST_F(DesktopEntry, IconGoesIntoTheUserThemeUnderTheWindowId) {
  const std::string png = readText(fs::path(KZU_SOURCE_DIR) / "html" / "images" / "kzu.png");
  const fs::path icon = box_ / ".local/share/icons/hicolor/64x64/apps/kzu.png";
  ASSERT_TRUE(kzu::platform::installUserIcon(png));
  EXPECT_EQ(readText(icon), png);
  // Not a square PNG: nothing is written anywhere.
  std::string wide = png;
  wide[23] = static_cast<char>(wide[23] + 1);
  fs::remove(icon);
  EXPECT_FALSE(kzu::platform::installUserIcon(wide));
  EXPECT_FALSE(kzu::platform::installUserIcon("not a picture"));
  EXPECT_FALSE(fs::exists(icon));
}

}  // namespace
