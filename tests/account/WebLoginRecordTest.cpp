#include "account/WebLoginRecord.h"

#include <gtest/gtest.h>

#include "account/MachineCode.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace kzu::account;

TEST(WebLoginRecordTest, StoresTheLoginBesideTheOtherSettingsAndClearsItAgain) {
  kzu::test::Sandbox box("login");
  const auto config = box / "config.ini";
  kzu::BoxSettings before;
  before.account = "player1";
  before.resolutionIndex = 4;
  ASSERT_TRUE(before.write(config));

  bool written = false;
  const auto stored = storeWebLogin(config, "tok", "张**", "10001", &written);
  EXPECT_TRUE(written);
  kzu::BoxSettings back;
  ASSERT_TRUE(back.read(config));
  EXPECT_EQ(back, stored);
  EXPECT_EQ(back.account, "player1");
  EXPECT_EQ(back.resolutionIndex, 4);
  EXPECT_EQ(back.token, "tok");
  EXPECT_EQ(back.verifiedName, "张**");
  EXPECT_EQ(back.accountId, "10001");
  EXPECT_EQ(back.machineCode, getMachineCode());

  // Switching accounts clears the login; the machine code stays.
  storeWebLogin(config, "", "", "");
  ASSERT_TRUE(back.read(config));
  EXPECT_TRUE(back.token.empty() && back.verifiedName.empty() && back.accountId.empty());
  EXPECT_EQ(back.machineCode, stored.machineCode);
  EXPECT_EQ(back.account, "player1");
}

TEST(WebLoginRecordTest, RealNameFormTextSplitsAtBlanks) {
  struct Case {
    std::string text, name, id;
  };
  const Case cases[] = {
      {"张三 11010519491231002X", "张三", "11010519491231002X"},
      {"张三", "张三", ""},
      {"", "", ""},
      {"  张三   110105  extra", "张三", "110105"},
  };
  for (const auto& c : cases) {
    const auto r = parseRealNameRequest(c.text);
    EXPECT_EQ(r.name, c.name) << c.text;
    EXPECT_EQ(r.idCardNo, c.id) << c.text;
  }
}

TEST(WebLoginRecordTest, MaskedNameKeepsTheFirstCharacter) {
  struct Case {
    std::string name, masked;
  };
  const Case cases[] = {
      {"张三", "张**"}, {"Li Si", "L**"}, {"", ""}, {"\xC3", "\xC3**"}, {"😀x", "😀**"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskedName(c.name), c.masked) << c.name;
}

}  // namespace
