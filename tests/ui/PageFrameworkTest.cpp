// The page framework against a fake engine: no display, no module.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/ui/FakeEngine.h"
#include "ui/PageManager.h"
#include "platform/Platform.h"
#include "tests/support/TestSupport.h"
#include "ui/WindowPlacement.h"

namespace kzu::ui {
namespace {

using test::FakeEngine;

// A child page as the account pages are: own init, the "close" rule, and
// codes it does not handle are left unanswered.
struct ProbePage : UIStudioExpand {
  static inline int created = 0;
  std::vector<std::string> messages;
  bool init(void*) override {
    ++created;
    if (!create_window("html/probe.html", 300, 200)) return false;
    hook_window();
    return true;
  }
  int onMessage(const char* msg, std::size_t len, void*) override {
    messages.emplace_back(msg != nullptr ? std::string(msg, len) : std::string());
    return 0;
  }
  void onAlert(const char* text) override { close_rule(text); }
};
PageRegistration<ProbePage> probeRegistration("ProbePage");

struct FailingPage : UIStudioExpand {
  bool init(void*) override { return false; }
};
PageRegistration<FailingPage> failingRegistration("FailingPage");

// Records who sent each query and alert, as the main page needs to know.
struct SenderPage : ProbePage {
  std::vector<std::pair<std::string, bool>> heard;  // text, sender_is_local()
  void onJsQueryCallback(mbJsExecState, std::int64_t, int, const char* request) override {
    heard.emplace_back(request, sender_is_local());
  }
  void onAlert(const char* text) override { heard.emplace_back(text, sender_is_local()); }
};
PageRegistration<SenderPage> senderRegistration("SenderPage");

// Opens other pages, or closes itself, from its messages, as the main page does.
struct OpenerPage : ProbePage {
  int onMessage(const char* msg, std::size_t len, void*) override {
    std::string_view text(msg, len);
    if (text == "spawn") {
      for (const char* name : {"ProbePage", "SenderPage", "SecondProbe", "ThirdProbe"})
        PageManager::instance().open_page(name, "from opener");
    } else if (text == "leave") {
      PageManager::instance().close_page("OpenerPage");
    }
    return 0;
  }
};
PageRegistration<OpenerPage> openerRegistration("OpenerPage");
struct SecondProbe : ProbePage {};
PageRegistration<SecondProbe> secondRegistration("SecondProbe");
struct ThirdProbe : ProbePage {};
PageRegistration<ThirdProbe> thirdRegistration("ThirdProbe");
// Modal children that leave as the box's own do.
struct ModalProbe : ProbePage {
  ~ModalProbe() override {
    if (webview != 0) leave_modal();
  }
};
struct OtherModalProbe : ModalProbe {};
PageRegistration<ModalProbe> modalRegistration("ModalProbe");
PageRegistration<OtherModalProbe> otherModalRegistration("OtherModalProbe");

class PageFramework : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static kzu::test::Sandbox home{"kzu-ui-unit"};
    setenv("KZU_HOME", home.path().c_str(), 1);
  }
  void SetUp() override { ProbePage::created = 0; }
  void TearDown() override { PageManager::instance().close_all(); }

  // From the page's own (local) document.
  static void query(int view, int64_t id, int code, const char* text) {
    FakeEngine::current().sendQuery(view, id, code, text);
  }
  static void alert(int view, const char* text) { FakeEngine::current().sendAlert(view, text); }

  FakeEngine fake;
  PageManager& pages = PageManager::instance();
};

TEST(PageId, NamesOfThePages) {
  struct Row {
    const char* name;
    std::uint32_t id;
  };
  constexpr std::array<Row, 9> rows{{{"BoxMain", 0xB9320E15},
                                     {"RegisterAccount", 0x8AE6A15F},
                                     {"ChagePass", 0xA404AABA},
                                     {"GetPass", 0x354608DA},
                                     {"Notice", 0xEED688B6},
                                     {"DBox", 0x01143BB8},
                                     {"DownloadGame", 0xC8B5BCDB},
                                     {"Lf_Logo", 0xDE36ED76},
                                     {"vx_login", 0xADBBB5B9}}};
  for (const Row& row : rows) EXPECT_EQ(page_id(row.name), row.id) << row.name;
  EXPECT_EQ(page_id(static_cast<const char*>(nullptr)), 0u);
  // Bytes above 0x7F count as negative; a zero byte ends the name.
  EXPECT_EQ(page_id("\xE4"), 0xFFFFFFE4u);
  EXPECT_EQ(page_id(std::string_view("Box\0Main", 8)), page_id("Box"));
}

// Posted work finds its page through the page's link only while that page
// lives: not after it closed, and not in a new page of the same name.
TEST_F(PageFramework, APageLinkFindsItsPageOnlyWhileItLives) {
  auto* first = static_cast<ProbePage*>(pages.open_page("ProbePage"));
  ASSERT_NE(first, nullptr);
  const PageLink<ProbePage> link = first->page_link<ProbePage>();
  std::vector<ProbePage*> found;
  auto postLookup = [&] {
    // Taken to another thread and posted back, as a worker's result is.
    std::thread([&found, link] { UIStudioExpand::post(0, [&found, link] { found.push_back(link.get()); }); }).join();
  };
  postLookup();
  fake.drainPosted();
  pages.close_page("ProbePage");
  postLookup();
  auto* second = static_cast<ProbePage*>(pages.open_page("ProbePage"));
  ASSERT_NE(second, nullptr);
  postLookup();
  fake.drainPosted();
  EXPECT_EQ(found, (std::vector<ProbePage*>{first, nullptr, nullptr}));
  EXPECT_EQ(PageLink<ProbePage>().get(), nullptr);
  EXPECT_EQ(second->page_link<ProbePage>().get(), second);
}

TEST_F(PageFramework, SecondRegistrationOfAnIdIsRefused) {
  try {
    pages.register_page("ProbePage", [] { return static_cast<UIStudioExpand*>(new ProbePage()); });
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "重复注册ID");
  }
}

TEST_F(PageFramework, OpeningAnOpenPageReusesIt) {
  UIStudioExpand* first = pages.open_page("ProbePage", "one");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->id, page_id("ProbePage"));
  EXPECT_EQ(first->webview, 1);
  fake.views[0].shown = false;

  UIStudioExpand* again = pages.open_page("ProbePage", "two");
  EXPECT_EQ(again, first);
  EXPECT_EQ(ProbePage::created, 1);
  EXPECT_TRUE(fake.views[0].shown);
  EXPECT_EQ(static_cast<ProbePage*>(first)->messages, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(pages.live_count(), 1u);
  EXPECT_TRUE(pages.send_to_page("ProbePage", "three", 5, nullptr));
  EXPECT_FALSE(pages.send_to_page("Nothing", "x", 1, nullptr));
}

TEST_F(PageFramework, UnknownNamesAndFailingPagesGiveNull) {
  EXPECT_EQ(pages.open_page("NoSuchPage"), nullptr);
  EXPECT_EQ(pages.open_page("FailingPage"), nullptr);
  fake.failCreate = true;
  EXPECT_EQ(pages.open_page("ProbePage"), nullptr);
  EXPECT_EQ(pages.live_count(), 0u);
}

TEST_F(PageFramework, PageAddresses) {
  UIStudioExpand* page = pages.open_page("ProbePage");
  ASSERT_NE(page, nullptr);
  // Local pages are addressed below the main folder and loaded with their HTML.
  std::string base = "file:///" + platform::mainFolder().generic_string().substr(1) + "/";
  EXPECT_EQ(page->url, base + "html/probe.html");
  EXPECT_EQ(fake.views[0].loaded, page->url);
}

TEST_F(PageFramework, UnknownCodesAreAnsweredOnlyOnTheMainPage) {
  UIStudioExpand* main = pages.open_page("BoxMain", "m_update");
  UIStudioExpand* child = pages.open_page("ProbePage");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(main->webview, MAIN_WEBVIEW);

  query(main->webview, 11, 77, "x");
  query(main->webview, 12, 3, "1");  // a code of the page: no answer
  query(child->webview, 13, 77, "x");
  ASSERT_EQ(fake.responses.size(), 1u);
  EXPECT_EQ(fake.responses[0].view, MAIN_WEBVIEW);
  EXPECT_EQ(fake.responses[0].queryId, 11);
  EXPECT_EQ(fake.responses[0].code, 77);
  EXPECT_EQ(fake.responses[0].text, "Unknown message type");
}

TEST_F(PageFramework, OnlyExactCloseClosesAChildPage) {
  UIStudioExpand* child = pages.open_page("ProbePage");
  ASSERT_NE(child, nullptr);
  for (const char* text : {"Close", "close ", " close", "CLOSE", ""}) alert(child->webview, text);
  EXPECT_TRUE(fake.messages.empty());
  alert(child->webview, "close");
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].msg, KZU_WM_CLOSE);
  EXPECT_EQ(fake.messages[0].window, child->window());

  // The engine closes the window: the page leaves the live list.
  const auto& view = fake.views[child->webview - 1];
  EXPECT_EQ(view.close(child->webview, view.closeParam, nullptr), 1);
  EXPECT_EQ(pages.find_page("ProbePage"), nullptr);
  // The window is the engine's to destroy here, and no callback points at the page any more.
  EXPECT_FALSE(fake.views[0].destroyed);
  EXPECT_EQ(fake.views[0].query, nullptr);
  EXPECT_EQ(fake.views[0].alert, nullptr);
}

TEST_F(PageFramework, ClosingByNameDestroysPageAndWindow) {
  UIStudioExpand* child = pages.open_page("ProbePage");
  ASSERT_NE(child, nullptr);
  pages.close_page("ProbePage");
  EXPECT_EQ(pages.find_page("ProbePage"), nullptr);
  EXPECT_TRUE(fake.views[0].destroyed);
  EXPECT_EQ(fake.views[0].close, nullptr);
  pages.close_page("ProbePage");  // none open: nothing happens
}

TEST_F(PageFramework, WorkPostedFromAnotherThreadRunsOnTheUiThread) {
  const std::thread::id ui = std::this_thread::get_id();
  std::thread::id ranOn;
  int runs = 0;
  std::thread worker([&] {
    UIStudioExpand::post(0, [&] {
      ranOn = std::this_thread::get_id();
      ++runs;
    });
    UIStudioExpand::call_ui_js(5, "window.x(1);");
  });
  worker.join();
  EXPECT_TRUE(fake.scripts.empty());  // nothing ran on the worker
  // (Counted by their effects: a main page of an earlier test may still post
  // the answer of its setup request.)
  EXPECT_GE(fake.drainPosted(), 2);
  EXPECT_EQ(ranOn, ui);
  ASSERT_EQ(fake.scripts.size(), 1u);
  EXPECT_EQ(fake.scripts[0], (std::pair<int, std::string>{5, "window.x(1);"}));
  fake.drainPosted();
  EXPECT_EQ(runs, 1);  // each posted function runs once
  EXPECT_EQ(fake.scripts.size(), 1u);
}

TEST_F(PageFramework, ModalChildShowsTheOverlayOnTheMainPage) {
  ASSERT_NE(pages.open_page("BoxMain", "m_update"), nullptr);
  UIStudioExpand* child = pages.open_modal_page("ProbePage", "", nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(fake.scripts.back(), (std::pair<int, std::string>{MAIN_WEBVIEW, "window.showOverlay(true);"}));
  EXPECT_EQ(pages.open_modal_page("NoSuchPage", "", nullptr, nullptr), nullptr);
}

// Two modal pages open: closing one leaves the main window covered and
// without input; only the last one gives it back.
TEST_F(PageFramework, TheMainWindowComesBackOnlyWhenTheLastModalPageCloses) {
  ASSERT_NE(pages.open_page("BoxMain", "m_update"), nullptr);
  ASSERT_NE(pages.open_modal_page("ModalProbe", "", nullptr, nullptr), nullptr);
  ASSERT_NE(pages.open_modal_page("OtherModalProbe", "", nullptr, nullptr), nullptr);
  EXPECT_TRUE(fake.disabled[MAIN_WEBVIEW]);
  const std::pair<int, std::string> uncover{MAIN_WEBVIEW, "window.showOverlay(false);"};
  auto uncovered = [&] { return std::count(fake.scripts.begin(), fake.scripts.end(), uncover); };

  pages.close_page("ModalProbe");
  EXPECT_TRUE(fake.disabled[MAIN_WEBVIEW]);
  EXPECT_EQ(uncovered(), 0);
  // Opened again (a new window) and closed: the other one still holds.
  ASSERT_NE(pages.open_modal_page("ModalProbe", "", nullptr, nullptr), nullptr);
  pages.close_page("ModalProbe");
  EXPECT_TRUE(fake.disabled[MAIN_WEBVIEW]);

  pages.close_page("OtherModalProbe");
  EXPECT_FALSE(fake.disabled[MAIN_WEBVIEW]);
  EXPECT_EQ(uncovered(), 1);
}

TEST_F(PageFramework, PagesLearnWhetherTheBoxsOwnPageSentAQueryOrAlert) {
  auto* page = static_cast<SenderPage*>(pages.open_page("SenderPage"));
  ASSERT_NE(page, nullptr);
  const int view = page->webview;
  fake.sendQuery(view, 1, 1, "local query", true);
  fake.sendQuery(view, 2, 1, "remote query", false);
  fake.sendAlert(view, "local alert", true);
  fake.sendAlert(view, "remote alert", false);
  EXPECT_EQ(page->heard,
            (std::vector<std::pair<std::string, bool>>{
                {"local query", true}, {"remote query", false}, {"local alert", true}, {"remote alert", false}}));
  // What the engine says of another view does not leak into this page.
  fake.senderView = view + 1;
  fake.senderLocal = true;
  fake.views[view - 1].alert(view, fake.views[view - 1].alertParam, "other view");
  EXPECT_EQ(page->heard.back(), (std::pair<std::string, bool>{"other view", false}));
}

TEST_F(PageFramework, APageMayOpenAndCloseOtherPagesFromItsMessages) {
  UIStudioExpand* opener = pages.open_page("OpenerPage", "first");
  ASSERT_NE(opener, nullptr);
  // The live list grows (and moves) while the opener's onMessage runs.
  EXPECT_EQ(pages.open_page("OpenerPage", "spawn"), opener);
  EXPECT_EQ(pages.live_count(), 5u);
  for (const char* name : {"ProbePage", "SenderPage", "SecondProbe", "ThirdProbe"}) {
    ASSERT_NE(pages.find_page(name), nullptr) << name;
    EXPECT_EQ(static_cast<ProbePage*>(pages.find_page(name))->messages.back(), "from opener") << name;
  }
  // A page that closes itself from its message is not handed back.
  EXPECT_EQ(pages.open_page("OpenerPage", "leave"), nullptr);
  EXPECT_EQ(pages.find_page("OpenerPage"), nullptr);
  pages.close_page("ThirdProbe");
  pages.close_page("SecondProbe");
  EXPECT_EQ(pages.open_page("OpenerPage", "leave"), nullptr);  // a new page that closes itself at once
  EXPECT_EQ(pages.live_count(), 2u);
}

TEST_F(PageFramework, PostedWorkIsFreedWhetherItRunsOrNot) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  int ran = 0;
  UIStudioExpand::post(0, [token, &ran] { ++ran; });
  UIStudioExpand::post_delay(
      0, [token, &ran] { ++ran; }, 60000);
  UIStudioExpand::call_ui_js(1, "window.kept(" + std::to_string(*token) + ");");
  token.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_GE(fake.dropPosted(), 3);  // the loop ended before any of them ran
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(fake.scripts.empty());

  token = std::make_shared<int>(0);
  watch = token;
  UIStudioExpand::post(0, [token, &ran] { ++ran; });
  token.reset();
  EXPECT_GE(fake.drainPosted(), 1);
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(watch.expired());
}

TEST(EngineBinding, AModuleMissingAFunctionTheBoxCallsIsNamed) {
  EngineTable table;
  static int stub = 0;  // any address stands for a function here
  resolveEngineTable(table, [](const char* name) -> void* {
    std::string_view n(name);
    return n == "mbRunJs" || n == "kzuSenderIsLocal" || n == "mbSetCookie" || n == "kzuShowWarning" ? nullptr : &stub;
  });
  // Names the box never calls (mbSetCookie) or checks before each call
  // (kzuShowWarning) may be missing.
  EXPECT_EQ(missingEngineFunctions(table), (std::vector<std::string>{"mbRunJs", "kzuSenderIsLocal"}));
  resolveEngineTable(table, [](const char*) -> void* { return &stub; });
  EXPECT_TRUE(missingEngineFunctions(table).empty());
}

TEST(WindowPlacement, CentredPositions) {
  struct Row {
    int origin, outer, inner, expected;
  };
  constexpr std::array<Row, 4> rows{{{100, 800, 400, 300}, {0, 1280, 1281, 0}, {-50, 100, 300, 0}, {10, 0, 0, 10}}};
  for (const Row& r : rows) EXPECT_EQ(centredPosition(r.origin, r.outer, r.inner), r.expected) << r.origin;
}

}  // namespace
}  // namespace kzu::ui
