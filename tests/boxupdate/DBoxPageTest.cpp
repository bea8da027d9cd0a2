// The new-version page against the recording engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "DBox.h"
#include "FakeEngine.h"
#include "PageManager.h"
#include "ResourceContext.h"
#include "TestSupport.h"

namespace kzu::ui {
namespace {

TEST(DBoxPage, ShowsTheBoxDownloadPageInTheNoticeFrameAndIgnoresCloseAndMinimize) {
  static kzu::test::Sandbox box{"kzu-dbox"};
  setenv("KZU_HOME", (box / "主 目录").c_str(), 1);
  std::filesystem::create_directories(box / "主 目录");
  test::FakeEngine fake;
  PageManager& pages = PageManager::instance();

  auto* page = dynamic_cast<DBox*>(pages.open_page("DBox"));
  ASSERT_NE(page, nullptr);
  const int view = page->webview;
  const std::string base = res::ResourceContext::instance().base_url();
  EXPECT_EQ(fake.views.at(view - 1).loaded, base + "html/ui_notice.html");

  fake.documentReady(view);
  ASSERT_FALSE(fake.scripts.empty());
  EXPECT_EQ(fake.scripts.back().first, view);
  // The frame gets the page beside the notice page, not html/html/...
  EXPECT_EQ(page->frame_address(), base + "html/ui_download_box.html");
  EXPECT_EQ(fake.scripts.back().second, Notice::frame_script(base + "html/ui_download_box.html", "发现新版本"));
  EXPECT_EQ(fake.scripts.back().second.find("html/html/"), std::string::npos);

  for (const char* text : {"close", "minimize", "anything"}) fake.sendAlert(view, text);
  EXPECT_TRUE(fake.messages.empty());
  EXPECT_EQ(pages.find_page("DBox"), page);

  pages.close_page("DBox");
  EXPECT_EQ(pages.find_page("DBox"), nullptr);
  EXPECT_EQ(fake.scripts.back(), (std::pair<int, std::string>{MAIN_WEBVIEW, "window.showOverlay(false);"}));
  pages.close_all();
}

}  // namespace
}  // namespace kzu::ui
