// The account pages with their real VAD adapter against kzu-gatesim on
// loopback: the forms a player sends and the texts the page shows.
#include "tests/accountpages/AccountPageFixture.h"
#include "tests/login/GateSimProcess.h"
#include "game/adapters/VadInterface.h"

namespace kzu::ui::test {
namespace {

using kzu::logintest::GateSimProcess;

class AccountPagesAtTheGate : public AccountPageTest {
 protected:
  // Opens the page for a zone at the gate and waits until its session has
  // shaken hands.
  AccountPage* openAtGate(const char* name) {
    zone = zoneAt(0, "127.0.0.1", gate.port());
    // Counted before the page connects: the handshake may be over by the time
    // open() returns.
    const std::size_t handshakes = count("send ident=5011") + 1;
    AccountPage* page = open(name, &zone);
    if (page == nullptr) return nullptr;
    documentReady(page);
    auto* vad = dynamic_cast<GameInterface::VadInterface*>(page->adapter);
    EXPECT_NE(vad, nullptr);
    EXPECT_TRUE(kzu::test::waitUntil(
        [&] { return vad && vad->IsConnected() && count("send ident=5011") >= handshakes; }, std::chrono::seconds(30)))
        << gate.log();
    return page;
  }
  std::size_t count(const std::string& text) const {
    std::string log = gate.log();
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Sends the form and waits for the page's next result.
  std::string submit(AccountPage* page, const std::string& form) {
    const std::size_t seen = shownTexts(fake, page->webview).size();
    query(page, 1, form);
    auto shown = waitShown(page->webview, seen + 1);
    return shown.size() > seen ? shown.back() : "<no answer>";
  }

  GateSimProcess gate;
  ZoneRecord zone;
};

const char* kRegistration =
    R"({"regNumber":"hero01","accountPassword":"pass1234","name":"张三","birthday":"1990/01/02",)"
    R"("question1":"家乡","answer1":"北京","question2":"宠物","answer2":"小白","email":"hero@example.org"})";

TEST_F(AccountPagesAtTheGate, RegisterChangeAndRetrieve) {
  ASSERT_GT(gate.port(), 0) << "kzu-gatesim did not start";
  AccountPage* page = openAtGate("RegisterAccount");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(submit(page, kRegistration), "注册帐户成功");
  EXPECT_EQ(submit(page, kRegistration), "账号已经存在，请使用其他账号。\n\n请选择其他账号重新注册。");
  // Another refusal shows the gate's reason, not "account exists".
  EXPECT_EQ(submit(page, R"({"regNumber":"same01","accountPassword":"same01","name":"张三","birthday":"1990/01/02",)"
                         R"("question1":"家乡","answer1":"北京","question2":"宠物","answer2":"小白","email":""})"),
            "帐号和密码相同");
  closeWindow(page->webview);

  page = openAtGate("ChagePass");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(submit(page, R"({"gameAccount":"hero01","oldPassword":"wrong","newPassword":"newpass9"})"),
            "输入的原始密码不正确");
  EXPECT_EQ(submit(page, R"({"gameAccount":"hero01","oldPassword":"pass1234","newPassword":"newpass9"})"),
            "密码已修改成功");
  closeWindow(page->webview);

  // The questions went to the gate in its code page and come back matching.
  page = openAtGate("GetPass");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(submit(page, R"({"gameAccount":"hero01","birthday":"1990/01/02","question1":"家乡","answer1":"北京",)"
                         R"("question2":"宠物","answer2":"小白"})"),
            "密码已找回成功 已复制到剪切板\r\n\n密码为:     newpass9");
  fake.drainPosted();
  EXPECT_EQ(fake.clipboard, "newpass9");
  EXPECT_EQ(submit(page, R"({"gameAccount":"hero01","birthday":"1990/01/02","question1":"家乡","answer1":"上海",)"
                         R"("question2":"宠物","answer2":"小白"})"),
            "问题答案不正确!!!\r\n");
  EXPECT_EQ(submit(page, R"({"gameAccount":"nobody","birthday":"1990/01/02","question1":"家乡","answer1":"北京",)"
                         R"("question2":"宠物","answer2":"小白"})"),
            "输入的账号不存在\r\n");
  EXPECT_FALSE(gate.logHas("error")) << gate.log();
}

// A password with quotes, a backslash and "</script>" comes back from the gate
// inside a text with line breaks: the page shows it as it is.
TEST_F(AccountPagesAtTheGate, HostileGateTextIsShownAsText) {
  ASSERT_GT(gate.port(), 0) << "kzu-gatesim did not start";
  const std::string password = "'\"\\</script>x";
  AccountPage* page = openAtGate("RegisterAccount");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(submit(page, R"({"regNumber":"hostile1","accountPassword":"'\"\\</script>x","name":"n",)"
                         R"("birthday":"2000/01/01","question1":"q1","answer1":"a1","question2":"q2","answer2":"a2"})"),
            "注册帐户成功");
  closeWindow(page->webview);

  page = openAtGate("GetPass");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(submit(page, R"({"gameAccount":"hostile1","birthday":"2000/01/01","question1":"q1","answer1":"a1",)"
                         R"("question2":"q2","answer2":"a2"})"),
            "密码已找回成功 已复制到剪切板\r\n\n密码为:     " + password);
  EXPECT_EQ(fake.scripts.back().second.find("</script"), std::string::npos);
}

// A gate that takes the request and never answers: each page ends its wait
// with the reason at the deadline, its button off until then, and a second
// click meanwhile sends nothing. The gate's late answer still shows.
TEST_F(AccountPagesAtTheGate, ASilentGateEndsEveryPagesWaitWithAReason) {
  ASSERT_GT(gate.port(), 0) << "kzu-gatesim did not start";
  const auto saved = AccountPage::gate_deadline();
  AccountPage::gate_deadline() = std::chrono::milliseconds(1500);
  struct Case {
    const char* page;
    const char* form;
    const char* request;  // what the gate logs when the form reaches it
  };
  const Case cases[] = {
      {"RegisterAccount", kRegistration, "recv ident=3010 "},
      {"ChagePass", R"({"gameAccount":"hero01","oldPassword":"pass1234","newPassword":"newpass9"})",
       "recv ident=3011 "},
      {"GetPass",
       R"({"gameAccount":"hero01","birthday":"1990/01/02","question1":"家乡","answer1":"北京",)"
       R"("question2":"宠物","answer2":"小白"})",
       "recv ident=3007 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    AccountPage* page = openAtGate(c.page);
    ASSERT_NE(page, nullptr);
    const std::size_t requests = count(c.request);
    gate.freeze(true);
    const auto sent = std::chrono::steady_clock::now();
    const std::size_t seen = shownTexts(fake, page->webview).size();
    query(page, 1, c.form);
    EXPECT_TRUE(page->busy());
    EXPECT_NE(fake.scripts.back().second.find("disabled = true"), std::string::npos);
    query(page, 1, c.form);  // the impatient second click
    auto shown = waitShown(page->webview, seen + 1);
    ASSERT_EQ(shown.size(), seen + 1);
    EXPECT_EQ(shown.back(), AccountPage::kGateSilentText);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, AccountPage::gate_deadline());
    EXPECT_FALSE(page->busy());
    // The last word on the button was to turn it on again.
    bool enabledAgain = false;
    for (const auto& [view, script] : fake.scripts) {
      if (view != page->webview) continue;
      if (script.find("disabled = false") != std::string::npos) enabledAgain = true;
      if (script.find("disabled = true") != std::string::npos) enabledAgain = false;
    }
    EXPECT_TRUE(enabledAgain);
    gate.freeze(false);
    // The late answer is the gate's truth: it shows, and it was the only request.
    shown = waitShown(page->webview, seen + 2);
    EXPECT_EQ(shown.size(), seen + 2);
    EXPECT_EQ(count(c.request), requests + 1) << gate.log();
    closeWindow(page->webview);
  }
  AccountPage::gate_deadline() = saved;
}

TEST_F(AccountPagesAtTheGate, AnAnswerAfterTheClosedPageIsDropped) {
  ASSERT_GT(gate.port(), 0) << "kzu-gatesim did not start";
  AccountPage* page = openAtGate("RegisterAccount");
  ASSERT_NE(page, nullptr);
  const int view = page->webview;
  query(page, 1, kRegistration);
  // The gate has answered: the result is on its way, or already posted.
  EXPECT_TRUE(kzu::test::waitUntil([&] { return gate.logHas("send ident=1001"); })) << gate.log();
  closeWindow(view);
  fake.drainPosted();
  EXPECT_TRUE(shownTexts(fake, view).empty());
}

}  // namespace
}  // namespace kzu::ui::test
