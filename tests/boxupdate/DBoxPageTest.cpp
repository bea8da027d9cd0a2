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

TEST(DBoxPage, ShowsTheBoxDownloadPageWithItsProgressAndClosesOnItsCloseButton) {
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
  EXPECT_EQ(fake.scripts[fake.scripts.size() - 2],
            (std::pair<int, std::string>{view, Notice::frame_script("ui_download_box.html", "发现新版本")}));
  EXPECT_EQ(fake.scripts.back(), (std::pair<int, std::string>{view, DBox::kProgressScript}));

  // Other texts change nothing; "close" closes the page (posted, not from inside its callback).
  for (const char* text : {"minimize", "anything"}) fake.sendAlert(view, text);
  fake.drainPosted();
  EXPECT_EQ(pages.find_page("DBox"), page);
  fake.sendAlert(view, "close");
  EXPECT_EQ(pages.find_page("DBox"), page);
  fake.drainPosted();
  EXPECT_EQ(pages.find_page("DBox"), nullptr);
  pages.close_all();
  fake.dropPosted();
}

TEST(DBoxPage, ProgressReadsAsAPlayerExpects) {
  const struct {
    std::int64_t done, total;
    const char* text;
  } cases[] = {
      {0, -1, "正在连接…"},
      {0, 0, "正在连接…"},
      {1536 * 1024, -1, "已下载 1.5 MiB"},
      {0, 4 << 20, "已下载 0 KiB / 4.0 MiB (0%)"},
      {12 * 1024 + 1000, 4 << 20, "已下载 12 KiB / 4.0 MiB (0%)"},
      {3 << 20, 4 << 20, "已下载 3.0 MiB / 4.0 MiB (75%)"},
      {5 << 20, 4 << 20, "已下载 4.0 MiB / 4.0 MiB (100%)"},
      {1000, 2000, "已下载 0 KiB / 1 KiB (50%)"},
  };
  for (const auto& c : cases) EXPECT_EQ(DBox::progress_text(c.done, c.total), c.text) << c.done << "/" << c.total;
}

}  // namespace
}  // namespace kzu::ui
