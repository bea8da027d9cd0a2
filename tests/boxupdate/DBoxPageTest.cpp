// The new-version page against the recording engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ui/pages/DBox.h"
#include "tests/ui/FakeEngine.h"
#include "ui/PageManager.h"
#include "res/ResourceContext.h"
#include "tests/support/TestSupport.h"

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
  ASSERT_GE(fake.scripts.size(), 2u);
  // The frame gets the page beside the notice page (relative to it: an absolute
  // file address never loads in a frame), not html/html/...
  EXPECT_EQ(page->frame_address(), "ui_download_box.html");
  const auto& frame = fake.scripts[fake.scripts.size() - 2];
  EXPECT_EQ(frame, (std::pair<int, std::string>{view, Notice::frame_script("ui_download_box.html", "发现新版本")}));
  // Its close button would do nothing: it is hidden.
  EXPECT_EQ(fake.scripts.back(), (std::pair<int, std::string>{view, DBox::kNoCloseScript}));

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
