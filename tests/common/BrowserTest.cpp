// Handing an address to the system browser and hearing whether it was taken:
// xdg-open stand-ins that find no browser, take the address, or keep waiting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/Platform.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(Browser, OnlyAnXdgOpenThatTookTheAddressCountsAsOpened) {
  kzu::test::Sandbox sandbox{"kzu-browser"};
  const fs::path bin = sandbox.path() / "浏览器 替身";
  const fs::path helpers = sandbox.path() / "helpers";
  fs::create_directories(bin);
  fs::create_directories(helpers);
  // What the stand-ins use, without the system's own xdg-open beside it.
  for (const char* tool : {"dirname", "sleep"}) fs::create_symlink(fs::path("/usr/bin") / tool, helpers / tool);
  const char* before = std::getenv("PATH");
  const std::string saved = before != nullptr ? before : "";
  struct Case {
    const char* name;
    const char* script;  // the xdg-open in PATH; null: there is none
    const char* address;
    bool opened;
  };
  const Case cases[] = {
      {"no xdg-open", nullptr, "https://kzu.local/info.html", false},
      {"no browser to take it", "exit 3", "https://kzu.local/info.html", false},
      {"taken", "echo \"$1\" > \"$(dirname \"$0\")/taken\"", "http://kzu.local/info.html", true},
      {"waits for the browser", "sleep 5", "https://kzu.local/info.html", true},
      {"not a web address", "exit 0", "file:///etc/passwd", false},
      {"a blank in it", "exit 0", "https://kzu.local/a b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bin / "xdg-open");
    if (c.script != nullptr) {
      kzu::test::writeText(bin / "xdg-open", std::string("#!/bin/sh\n") + c.script + "\n");
      ::chmod((bin / "xdg-open").c_str(), 0755);
    }
    ::setenv("PATH", (bin.string() + ":" + helpers.string()).c_str(), 1);
    EXPECT_EQ(kzu::platform::openInBrowserAndWait(c.address, 1000), c.opened);
    ::setenv("PATH", saved.c_str(), 1);
  }
  EXPECT_EQ(kzu::test::readText(bin / "taken"), "http://kzu.local/info.html\n");
}

}  // namespace
