// The account pages with a fake adapter: what reaches the adapter, what the
// page shows for each result, and what happens around closing.
#include <sys/stat.h>

#include <array>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/accountpages/AccountPageFixture.h"
#include "support/BoxPaths.h"
#include "support/BoxSettings.h"
#include "ui/pages/ChagePass.h"
#include "ui/pages/GetPass.h"
#include "platform/Platform.h"
#include "ui/pages/RegisterAccount.h"

namespace kzu::ui::test {
namespace {

using GameInterface::AccountInfo;
using GameInterface::ICallback;

// What a fake adapter was asked; outlives the adapter.
struct AdapterRecord {
  // Guards `events` and `requests`. `callback` is atomic instead, because the page's UI thread
  // stores it while `fromAdapterThread` loads it from another thread.
  std::mutex lock;
  std::vector<std::string> events;
  std::vector<AccountInfo> requests;
  std::atomic<ICallback*> callback{nullptr};
  // This is the return value of every account call; setting it to false makes the page show
  // "error" without any callback arriving.
  bool accept = true;  // result of the account calls

  void add(std::string event) {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(std::move(event));
  }
  // Returns a copy taken under the lock, so tests compare a snapshot even if an adapter thread is
  // still appending.
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> guard(lock);
    return events;
  }
};

// Logs each call into a shared `AdapterRecord` instead of talking to a game. The record outlives
// this adapter, so tests can still check the "destroyed" entry after the page has closed.
class FakeAdapter : public GameInterface::BaseInterface {
 public:
  explicit FakeAdapter(std::shared_ptr<AdapterRecord> record) : record_(std::move(record)) {}
  // Logged last so the closing test can check the order: callback cleared, then `Uninit`, then
  // destruction.
  ~FakeAdapter() override { record_->add("destroyed"); }
  bool Init() override { return true; }
  void Uninit() override { record_->add("Uninit"); }
  GameInterface::ProcessResult StartGame(const GameInterface::StartGameInfo&, bool) override { return {}; }
  bool RegisterAccount(const AccountInfo& info) override { return request("RegisterAccount", info); }
  bool GetPassword(const AccountInfo& info) override { return request("GetPassword", info); }
  bool ChangePassword(const AccountInfo& info) override { return request("ChangePassword", info); }
  // Null and non-null calls are logged differently, so a test can see that closing the page
  // cleared the callback.
  void SetCallback(ICallback* callback) override {
    record_->callback.store(callback);
    record_->add(callback != nullptr ? "SetCallback" : "SetCallback(null)");
  }
  // Records the endpoint and always succeeds, so the page carries on as if connected.
  bool Connect(const std::string& host, int port) override {
    record_->add("Connect " + host + ":" + std::to_string(port));
    return true;
  }

 private:
  // `add()` takes and releases the lock before the second lock here. Calling `add()` while holding
  // the guard would deadlock, because `std::mutex` is not recursive.
  bool request(const char* name, const AccountInfo& info) {
    record_->add(name);
    std::lock_guard<std::mutex> guard(record_->lock);
    record_->requests.push_back(info);
    return record_->accept;
  }
  std::shared_ptr<AdapterRecord> record_;
};

class AccountPages : public AccountPageTest {
 protected:
  void SetUp() override {
    AccountPageTest::SetUp();
    // Removes any remembered registration, so pages open with no prefill unless a test writes a
    // config first.
    std::filesystem::remove(configIniPath());
    // Kinds as the real factory knows them: 0, 4 and 9 have adapters.
    AccountPage::adapter_factory() = [this](int kind) -> std::unique_ptr<GameInterface::BaseInterface> {
      // Counts every factory call, including the ones that get no adapter.
      // `WithoutAZoneNothingIsSent` expects 1 for kind 1.
      ++created;
      if (kind != 0 && kind != 4 && kind != 9) return nullptr;
      // Reads the fixture's `record` at call time. A test that swaps `record` before `open()`
      // gives the new page's adapter the fresh record.
      return std::make_unique<FakeAdapter>(record);
    };
  }
  // A result from the adapter's own thread, as the real ones arrive.
  void fromAdapterThread(const std::function<void(ICallback&)>& call) {
    // Runs the callback on a new thread and joins it, so the result starts off the UI thread but
    // has returned before the test goes on. If the page has cleared the callback, nothing is
    // called.
    std::thread([&] {
      if (ICallback* cb = record->callback.load()) call(*cb);
    }).join();
  }

  std::shared_ptr<AdapterRecord> record = std::make_shared<AdapterRecord>();
  int created = 0;
};

TEST(AccountResultText, RegistrationResults) {
  struct Row {
    bool ok;
    int code;
    const char* text;
    const char* shown;
  };
  // Success with code 0 or 5 shows one fixed text. Code -999 turns success into "注册成功" and shows
  // the adapter's own failure text, or "error" when it is empty. Failures with codes 0, -7 and -1
  // map to fixed texts, and -1 puts the code into the text.
  const std::array<Row, 9> rows{{
      {true, 0, "", "注册帐户成功"},
      {true, 5, "ignored", "注册帐户成功"},
      {true, -999, "客户端的话", "注册成功"},
      {false, -999, "该账号已被占用", "该账号已被占用"},
      {false, -999, "伟业一区", "伟业一区"},  // GBK bytes that are valid UTF-8 too
      {false, -999, "", "error"},
      {false, 0, "这个帐号已被注册", "账号已经存在，请使用其他账号。\n\n请选择其他账号重新注册。"},
      {false, -7, "", "账号注册只能使用数字和英文字母！"},
      {false, -1, "", "账号创建失败(错误: -1)，请确认账号是否有空格，或者是否为非法字符。"},
  }};
  for (const Row& row : rows) {
    // `std::to_string(bool)` gives "1" or "0", so a row traces as, say, "0 -7".
    SCOPED_TRACE(std::to_string(row.ok) + " " + std::to_string(row.code));
    // Adapters hand every text over in GBK.
    EXPECT_EQ(RegCallback::shown_text(row.ok, row.code, platform::utf8ToGbk(row.text)), row.shown);
  }
}

TEST(AccountResultText, RetrievalAndChangeResults) {
  const std::string gbkNotice = platform::utf8ToGbk("请先登录官网");
  struct Row {
    bool ok;
    const std::string text, error;
    const char* shown;
  };
  // The table bears out one rule: a non-empty second text wins, then the first, then "error". For
  // example, row six shows "答案输入不正确" over "ignored", while row four falls back to the gate notice
  // in the first text.
  const std::array<Row, 7> rows{{
      {true, platform::utf8ToGbk("密码为:     abc123"), "", "密码为:     abc123"},
      {false, "", platform::utf8ToGbk("问题答案不正确!!!\r\n"), "问题答案不正确!!!\r\n"},
      {false, "", "", "error"},
      {false, gbkNotice, "", "请先登录官网"},                   // a gate notice (1286) comes in the first text
      {true, "", platform::utf8ToGbk("找回成功"), "找回成功"},  // the LG client reports in the second
      {false, "ignored", platform::utf8ToGbk("答案输入不正确"), "答案输入不正确"},
      {true, platform::utf8ToGbk("一丐专"), "", "一丐专"},  // GBK that is valid UTF-8 as well
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    EXPECT_EQ(GetPassCallback::shown_text(row.ok, 0, row.text, row.error), row.shown);
  }
  // `ChagePass` shows the adapter's GBK text converted to UTF-8, and "error" only when that text
  // is empty.
  EXPECT_EQ(ChagePassCallback::shown_text(true, 0, platform::utf8ToGbk("密码已修改成功")), "密码已修改成功");
  EXPECT_EQ(ChagePassCallback::shown_text(false, 0, platform::utf8ToGbk("输入的原始密码不正确")),
            "输入的原始密码不正确");
  EXPECT_EQ(ChagePassCallback::shown_text(false, 0, ""), "error");
}

// The password the box puts on the clipboard, and the text when it cannot.
TEST_F(AccountPages, TheRetrievedPasswordAndTheClipboardClaim) {
  struct Row {
    const char* shown;
    const char* password;
    const char* unclaimed;
  };
  // Whitespace after either the ASCII or the full-width colon is dropped, as are trailing spaces
  // and CRLF, but inner spaces stay: "密码为：pa ss \r\n" gives "pa ss". Without a password after the
  // colon the result is empty. Removing the claim also drops the space before it.
  const Row rows[] = {
      {"密码已找回成功 已复制到剪切板\r\n\n密码为:     newpass9", "newpass9",
       "密码已找回成功\r\n\n密码为:     newpass9"},
      {"密码为：pa ss \r\n", "pa ss", "密码为：pa ss \r\n"},
      {"密码已找回成功 已复制到剪切板", "", "密码已找回成功"},
      {"密码为:   ", "", "密码为:   "},
      {"问题答案不正确!!!\r\n", "", "问题答案不正确!!!\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    EXPECT_EQ(GetPassCallback::password_in(row.shown), row.password);
    EXPECT_EQ(GetPassCallback::without_clipboard_claim(row.shown), row.unclaimed);
  }
}

// Each page sends its form through its own adapter operation, in the gate's
// code page, with the zone, the client path and the page's window id.
TEST_F(AccountPages, FormReachesTheAdapterInTheGateCodePage) {
  struct Row {
    const char* page;
    const char* form;
    const char* operation;
    // All nine slots are checked, and unused ones must arrive empty. The account itself travels in
    // `info.account`, not in a text slot.
    std::array<const char*, 9> texts;  // text1..text9, UTF-8
  };
  const std::array<Row, 3> rows{{
      {"RegisterAccount",
       R"({"regNumber":"hero01","accountPassword":"pw'1","name":"张三","birthday":"1990/01/02",)"
       R"("question1":"家乡","answer1":"北京","question2":"宠物","answer2":"小白","email":"a@b.cn"})",
       "RegisterAccount",
       {"pw'1", "张三", "1990/01/02", "家乡", "北京", "宠物", "小白", "a@b.cn", ""}},
      {"ChagePass",
       R"({"gameAccount":"hero01","oldPassword":"旧密码","newPassword":"new pass"})",
       "ChangePassword",
       {"旧密码", "new pass", "", "", "", "", "", "", ""}},
      {"GetPass",
       R"({"gameAccount":"hero01","birthday":"1990/01/02","question1":"家乡","answer1":"北京",)"
       R"("question2":"宠物","answer2":"小白"})",
       "GetPassword",
       {"1990/01/02", "家乡", "北京", "宠物", "小白", "", "", "", ""}},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.page);
    // Gives each row a fresh record, so `requests[0]` and `all()` describe only this page's
    // adapter.
    record = std::make_shared<AdapterRecord>();
    ZoneRecord zone = zoneAt(9, "127.0.0.1", 7000);
    AccountPage* page = open(row.page, &zone);
    ASSERT_NE(page, nullptr);
    documentReady(page);
    // The callback is set before `Connect`, and opening sends no account request.
    EXPECT_EQ(record->all(), (std::vector<std::string>{"SetCallback", "Connect 127.0.0.1:7000"}));
    query(page, 1, row.form);
    ASSERT_EQ(record->requests.size(), 1u);
    EXPECT_EQ(record->all().back(), row.operation);
    const AccountInfo& info = record->requests[0];
    EXPECT_EQ(info.account, "hero01");
    EXPECT_EQ(info.gameExePath, zone.clientPath);
    // The window handle is truncated to 32 bits, and it must not be zero.
    EXPECT_EQ(info.callbackWindow, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page->window())));
    EXPECT_NE(info.callbackWindow, 0u);
    EXPECT_EQ(info.host, "127.0.0.1");
    EXPECT_EQ(info.port, 7000);
    const std::array<std::string, 9> got{info.text1, info.text2, info.text3, info.text4, info.text5,
                                         info.text6, info.text7, info.text8, info.text9};
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], platform::utf8ToGbk(row.texts[i])) << i + 1;
    // The fake adapter never answers, so sending the form alone shows nothing.
    EXPECT_TRUE(shownTexts(fake, page->webview).empty());
  }
}

TEST_F(AccountPages, ResultsFromAnotherThreadAreShownOnTheUiThread) {
  ZoneRecord zone = zoneAt(0, "127.0.0.1", 7000);
  AccountPage* page = open("RegisterAccount", &zone);
  documentReady(page);
  query(page, 1, R"({"regNumber":"hero01"})");
  fromAdapterThread([](ICallback& cb) { cb.OnRegisterResult(true, 0, platform::utf8ToGbk("注册成功")); });
  // The callback has already returned, yet nothing is shown: results are posted to the UI thread,
  // not written into the page directly.
  EXPECT_TRUE(shownTexts(fake, page->webview).empty()) << "shown before the UI thread ran";
  // Code 0 success shows the fixed text, not the adapter's "注册成功".
  EXPECT_EQ(waitShown(page->webview, 1).back(), "注册帐户成功");
  fromAdapterThread([](ICallback& cb) { cb.OnRegisterResult(false, 0, platform::utf8ToGbk("这个帐号已被注册")); });
  EXPECT_EQ(waitShown(page->webview, 2).back(), "账号已经存在，请使用其他账号。\n\n请选择其他账号重新注册。");
}

TEST_F(AccountPages, WithoutAZoneNothingIsSent) {
  ZoneRecord noGame;  // flag -1
  ZoneRecord noServer = zoneAt(0, "", 0);
  ZoneRecord noAdapter = zoneAt(1, "127.0.0.1", 7000);
  struct Row {
    const char* what;
    ZoneRecord* zone;
    int adaptersAsked;
  };
  // The first three zones are refused before the factory is asked. Kind 1 reaches the factory,
  // which returns no adapter.
  const std::array<Row, 4> rows{{{"no data", nullptr, 0},
                                 {"no game", &noGame, 0},
                                 {"no server", &noServer, 0},
                                 {"kind without adapter", &noAdapter, 1}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    created = 0;
    AccountPage* page = open("GetPass", row.zone);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(shownTexts(fake, page->webview).empty()) << "shown before the document loaded";
    documentReady(page);
    EXPECT_EQ(lastShown(page->webview), "请选择分区开始游戏");
    query(page, 1, R"({"gameAccount":"hero01"})");
    // The notice shows once when the document is ready and again for each query.
    EXPECT_EQ(shownTexts(fake, page->webview), (std::vector<std::string>(2, "请选择分区开始游戏")));
    EXPECT_EQ(created, row.adaptersAsked);
    EXPECT_TRUE(record->requests.empty());
  }
}

TEST_F(AccountPages, AFailedAdapterCallShowsError) {
  record->accept = false;
  ZoneRecord zone = zoneAt(4, "127.0.0.1", 7000);
  for (const char* name : {"RegisterAccount", "ChagePass", "GetPass"}) {
    SCOPED_TRACE(name);
    AccountPage* page = open(name, &zone);
    documentReady(page);
    // Malformed JSON still reaches the adapter, which refuses it.
    query(page, 1, "not json");
    EXPECT_EQ(lastShown(page->webview), "error");
  }
  // Malformed JSON reaches the adapter with every field empty.
  ASSERT_EQ(record->requests.size(), 3u);
  // Index 2 is the `GetPass` request, the last of the three opened.
  EXPECT_EQ(record->requests[2].account, "");
  EXPECT_EQ(record->requests[2].text1, "");
}

TEST_F(AccountPages, HostileTextsStayInsideTheStringLiteral) {
  // What a gate can send: GBK, so no U+2028 (the escaping test has those).
  const std::string hostile = "它说'; alert(\"x\\\"); //\n\r</script><!--end";
  ZoneRecord zone = zoneAt(9, "127.0.0.1", 7000);
  AccountPage* page = open("GetPass", &zone);
  documentReady(page);
  fromAdapterThread([&](ICallback& cb) { cb.OnGetPasswordResult(false, 0, "", platform::utf8ToGbk(hostile)); });
  waitShown(page->webview, 1);
  const std::string& script = fake.scripts.back().second;
  // The text is escaped so the injected script never contains a literal script end tag.
  EXPECT_EQ(script.find("</script"), std::string::npos);
  EXPECT_EQ(lastShown(page->webview), hostile);  // decodes as one literal, back to the text
}

TEST_F(AccountPages, ClosingStopsTheAdapterAndDropsResultsOnTheirWay) {
  ZoneRecord zone = zoneAt(0, "127.0.0.1", 7000);
  AccountPage* page = open("ChagePass", &zone);
  const int view = page->webview;
  documentReady(page);
  // This result is posted but not yet run when the page closes.
  fromAdapterThread([](ICallback& cb) { cb.OnChangePasswordResult(true, 0, platform::utf8ToGbk("密码已修改成功")); });
  const std::size_t scriptsBefore = fake.scripts.size();
  closeWindow(view);
  EXPECT_EQ(pages.find_page("ChagePass"), nullptr);
  // The callback is cleared before `Uninit`, so no adapter thread can reach the page while it is
  // torn down.
  EXPECT_EQ(record->all(), (std::vector<std::string>{"SetCallback", "Connect 127.0.0.1:7000", "SetCallback(null)",
                                                     "Uninit", "destroyed"}));
  EXPECT_EQ(record->callback.load(), nullptr);
  // The page gave the main page back its overlay on the way out.
  ASSERT_GT(fake.scripts.size(), scriptsBefore);
  EXPECT_EQ(fake.scripts.back(), std::make_pair(MAIN_WEBVIEW, std::string("window.showOverlay(false);")));
  // The one pending result still runs, but it finds no page and shows nothing.
  EXPECT_EQ(fake.drainPosted(), 1);
  EXPECT_TRUE(shownTexts(fake, view).empty());
}

TEST_F(AccountPages, AResultForAClosedPageDoesNotReachItsSuccessor) {
  ZoneRecord zone = zoneAt(0, "127.0.0.1", 7000);
  AccountPage* first = open("RegisterAccount", &zone);
  documentReady(first);
  // This result is posted for `first` and still pending while the page is replaced.
  fromAdapterThread([](ICallback& cb) { cb.OnRegisterResult(true, 0, ""); });
  // The main page opens the page again: the old one closes first.
  AccountPage* second = open("RegisterAccount", &zone);
  documentReady(second);
  // Running the stale result must leave the new page empty.
  fake.drainPosted();
  EXPECT_TRUE(shownTexts(fake, second->webview).empty());
  // Failure with code 0 is the "account exists" text, and it reaches the successor because this
  // result is its own.
  fromAdapterThread([](ICallback& cb) { cb.OnRegisterResult(false, 0, ""); });
  EXPECT_EQ(waitShown(second->webview, 1).back(), "账号已经存在，请使用其他账号。\n\n请选择其他账号重新注册。");
}

TEST_F(AccountPages, ARegistrationIsRememberedAndFillsTheFormNextTime) {
  ZoneRecord zone = zoneAt(0, "127.0.0.1", 7000);
  BoxSettings before;
  before.token = "web-token";
  before.resolutionIndex = 7;
  ASSERT_TRUE(before.write(configIniPath()));

  AccountPage* page = open("RegisterAccount", &zone);
  documentReady(page);
  const std::size_t prefills = fake.scripts.size();
  query(page, 1,
        R"({"regNumber":"hero'01","accountPassword":"p\"w\\1","name":"张三","birthday":"",)"
        R"("question1":"line\nbreak","answer1":"</script>","question2":"q2","answer2":"a2","email":"e@x.cn"})");
  BoxSettings saved;
  ASSERT_TRUE(saved.read(configIniPath()));
  EXPECT_EQ(saved.account, "hero'01");
  EXPECT_EQ(saved.password, "p\"w\\1");
  EXPECT_EQ(saved.name, "张三");
  EXPECT_EQ(saved.question1, "line\nbreak");
  EXPECT_EQ(saved.answer1, "</script>");
  EXPECT_EQ(saved.email, "e@x.cn");
  // Saving the registration rewrites only its own fields.
  EXPECT_EQ(saved.token, "web-token");  // the rest of the record stays
  EXPECT_EQ(saved.resolutionIndex, 7);
  struct stat st {};
  ASSERT_EQ(::stat(configIniPath().c_str(), &st), 0);
  // Only the owner may read or write the saved password.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  page = open("RegisterAccount", &zone);
  documentReady(page);
  ASSERT_GT(fake.scripts.size(), prefills);
  const std::string script = fake.scripts.back().second;
  EXPECT_EQ(script.find("</script"), std::string::npos);
  std::vector<std::string> values;
  // Each prefill is `.value='…';` followed by a newline. The 8 skips `.value='` to reach the
  // escaped literal.
  for (std::size_t at = script.find(".value='"); at != std::string::npos; at = script.find(".value='", at + 1)) {
    std::size_t start = at + 8;
    auto value = decodeJsLiteral(script.substr(start, script.find("';\n", start) - start));
    values.push_back(value ? *value : "<malformed>");
  }
  // The password fills two fields, and the empty birthday saved earlier comes back as
  // "1988/08/08".
  EXPECT_EQ(values, (std::vector<std::string>{"hero'01", "p\"w\\1", "p\"w\\1", "张三", "1988/08/08", "line\nbreak",
                                              "</script>", "q2", "a2", "e@x.cn"}));
}

TEST_F(AccountPages, NoRememberedFormNoPrefill) {
  ZoneRecord zone = zoneAt(0, "127.0.0.1", 7000);
  AccountPage* page = open("RegisterAccount", &zone);
  const std::size_t before = fake.scripts.size();
  documentReady(page);
  // With the config removed in `SetUp`, document ready adds no script at all.
  EXPECT_EQ(fake.scripts.size(), before);
}

TEST_F(AccountPages, OnlyCodeOneFromTheOwnPageIsTakenAndNothingIsAnswered) {
  ZoneRecord zone = zoneAt(0, "127.0.0.1", 7000);
  AccountPage* page = open("ChagePass", &zone);
  documentReady(page);
  // Codes other than 1 are ignored, so neither call reaches the adapter.
  query(page, 2, R"({"gameAccount":"hero01"})");
  query(page, 0, "");
  EXPECT_TRUE(record->requests.empty());
  query(page, 1, R"({"gameAccount":"hero01"})");
  EXPECT_EQ(record->requests.size(), 1u);
  // Queries are never answered; results arrive only as scripts.
  EXPECT_TRUE(fake.responses.empty());
  // A frame with a remote address cannot send the form.
  query(page, 1, R"({"gameAccount":"hero01"})", false);
  EXPECT_EQ(record->requests.size(), 1u);
  // The child pages' close rule: exactly "close".
  fake.sendAlert(page->webview, "Close");
  fake.sendAlert(page->webview, "close ");
  EXPECT_TRUE(fake.messages.empty());
  fake.sendAlert(page->webview, "close");
  ASSERT_EQ(fake.messages.size(), 1u);
  // Only the exact "close" posts a close message to the page's window.
  EXPECT_EQ(fake.messages[0].msg, KZU_WM_CLOSE);
}

}  // namespace
}  // namespace kzu::ui::test
