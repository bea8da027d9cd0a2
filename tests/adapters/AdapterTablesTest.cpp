// Registration texts, the LG command lines and copy-data records, the LF
// start command and its cipher, and the adapter factory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "game/adapters/CreateAdapter.h"
#include "game/adapters/LFCrypto.h"
#include "game/adapters/LFInterface.h"
#include "game/adapters/LGCommandLines.h"
#include "game/adapters/LGInterface.h"
#include "tests/login/LoginTestSupport.h"
#include "game/adapters/RegisterResultText.h"
#include "tests/support/TestSupport.h"
#include "game/adapters/VadInterface.h"

namespace {

using namespace GameInterface;

// Adapters read kzu.ini of the main folder: point it at an empty temp one.
const kzu::test::Sandbox& home() {
  static kzu::test::Sandbox box("adapters-home");
  return box;
}
// This runs during static initialization, before any TEST body, so KZU_HOME points at the sandbox
// before an adapter reads kzu.ini. The bool only forces the call to happen, and the 1 overwrites
// any inherited value.
const bool kHomeSet = [] { return setenv("KZU_HOME", home().path().c_str(), 1) == 0; }();

TEST(RegisterResultText, Table) {
  struct Case {
    bool ok;
    int code;
    std::string text;
  };
  // The ok flag alone picks the success text: -88 succeeds with true but gives its own message
  // with false. Failure codes missing from the table, such as -1 and 5, fall into the generic text
  // with the number embedded.
  const Case cases[] = {
      {true, 0, "注册帐户成功"},
      {true, -88, "注册帐户成功"},
      {false, -88, "验证码输入错误！"},
      {false, -22, "密码长度不能少于4位！"},
      {false, -17, "EMail不能包含字符\"/$><\"！"},
      {false, -11, "答1不能包含字符\"@\"或\"/\"！"},
      {false, -2, "账号长度不能少于4位！"},
      {false, 0, "账号已经存在，请使用其他账号。\n\n请选择其他账号重新注册。"},
      {false, -1, "账号创建失败(错误: -1)，请确认账号是否有空格，或者是否为非法字符。"},
      {false, 5, "账号创建失败(错误: 5)，请确认账号是否有空格，或者是否为非法字符。"},
  };
  for (const auto& c : cases) EXPECT_EQ(RegisterResultText(c.ok, c.code), c.text) << c.ok << "/" << c.code;
}

TEST(LGCommandLines, Table) {
  AccountInfo a;
  a.host = "1.2.3.4";
  a.port = 7000;
  a.callbackWindow = 65538;
  a.account = "a";
  a.text1 = "x";
  a.text2 = "y";
  // Fields are joined by '|' after the leading operation number. The change line ends at text2
  // even though the later texts are set.
  EXPECT_EQ(lg::ChangePasswordLine(a), "4|1.2.3.4|7000|65538|a|x|y");
  a.text4 = "q2";
  a.text5 = "a2";
  EXPECT_EQ(lg::GetPasswordLine(a), "3|1.2.3.4|7000|65538|a|x|y||q2|a2");  // empty text3: two bars
  a.text3 = "t3";
  a.text6 = "t6";
  a.text7 = "t7";
  a.text8 = "t8";
  // Bars inside a field are copied raw, so a reader splitting on '|' would see "t" and "9" as two
  // fields.
  a.text9 = "t|9";  // not escaped
  EXPECT_EQ(lg::RegisterLine(a), "2|1.2.3.4|7000|65538|a|x|y|t3|q2|a2|t6|t7|t8|t|9");
  StartGameInfo s;
  s.callbackWindow = 65538;
  s.account = "acc";
  s.host = "h";
  s.port = 7000;
  s.extraText = "ex";
  s.option1 = 1;
  s.option2 = -2;
  s.option3 = 800;
  s.option4 = 600;
  // The start line's order differs from the account lines: the window comes before the account,
  // and the host comes after it.
  EXPECT_EQ(lg::StartLine(s), "1|65538|acc|h|7000|ex|1|-2|800|600");  // window first, host third
}

// Builds the layout OnCopyData parses: op and result as 4-byte little-endian values, then the text
// and an optional zero. For example, op 2, result 1 and "msg" give 02 00 00 00 01 00 00 00 'm' 's'
// 'g' 00, which is 12 bytes.
std::string copyRecord(uint32_t op, uint32_t result, const std::string& text, bool zero = true) {
  std::string d;
  for (uint32_t v : {op, result}) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<char>(v >> (8 * i)));
  }
  d += text;
  if (zero) d.push_back('\0');
  return d;
}

TEST(LGInterface, CopyDataRecords) {
  struct Case {
    uint32_t id, op, result;
    bool taken;
    const char* kind;
    bool ok;
    int code;
  };
  // Connect counts as ok only for result 2, while the other ops are ok for result 1. Register
  // reports code -999 either way. Op 5, and any id other than 0x2001, is refused without a
  // callback.
  const Case cases[] = {
      {0x2001, 1, 2, true, "connect", true, 0},     {0x2001, 1, 1, true, "connect", false, 0},
      {0x2001, 2, 1, true, "register", true, -999}, {0x2001, 2, 0, true, "register", false, -999},
      {0x2001, 3, 1, true, "getpass", true, 0},     {0x2001, 4, 0, true, "change", false, 0},
      {0x2001, 5, 1, false, "", false, 0},          {0x2002, 2, 1, false, "", false, 0},
  };
  for (const auto& c : cases) {
    // A fresh interface and callback per case mean that count() and last() reflect only this
    // record.
    LGInterface lgi;
    kzu::logintest::RecordingCallback cb;
    lgi.SetCallback(&cb);
    EXPECT_EQ(lgi.OnCopyData(c.id, copyRecord(c.op, c.result, "msg")), c.taken) << c.id << "/" << c.op;
    if (!c.taken) {
      EXPECT_EQ(cb.count(), 0u);
      continue;
    }
    auto r = cb.last();
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.code, c.code);
    // Getpass puts the message in text2 and leaves text empty. Connect's text is not checked.
    if (r.kind == "getpass") {
      EXPECT_EQ(r.text, "");
      EXPECT_EQ(r.text2, "msg");
    } else if (r.kind != "connect") {
      EXPECT_EQ(r.text, "msg");
    }
  }
  LGInterface lgi;
  kzu::logintest::RecordingCallback cb;
  lgi.SetCallback(&cb);
  // The record is shorter than the 8-byte op and result header, so it is refused.
  EXPECT_FALSE(lgi.OnCopyData(0x2001, "\x02\0\0\0"));  // shorter than the two numbers
  // A text without its terminating zero is still accepted and taken whole.
  EXPECT_TRUE(lgi.OnCopyData(0x2001, copyRecord(2, 0, "no zero", false)));
  EXPECT_EQ(cb.last().text, "no zero");
}

// Reports come on the channel's thread; once SetCallback(nullptr) returns,
// none is still running and none starts.
TEST(LGInterface, ClearingTheCallbackWaitsForReportsInFlight) {
  LGInterface lgi;
  kzu::logintest::HoldingCallback holding;
  lgi.SetCallback(&holding);
  // The report is sent from another thread, and the test waits until the callback has been entered
  // before clearing it.
  std::thread channel([&] { lgi.OnCopyData(0x2001, copyRecord(2, 1, "msg")); });
  ASSERT_TRUE(kzu::test::waitUntil([&] { return holding.entered.load(); }));
  holding.clearing();
  lgi.SetCallback(nullptr);
  holding.clearedNow();
  EXPECT_FALSE(holding.overlapped) << "SetCallback(nullptr) returned while a report was running";
  EXPECT_TRUE(holding.finished);
  channel.join();
  // After clearing, records are still taken but reach no callback, so the count stays at 1.
  EXPECT_TRUE(lgi.OnCopyData(0x2001, copyRecord(2, 1, "later")));
  EXPECT_EQ(holding.count(), 1u);
}

TEST(LFCrypto, KnownAnswers) {
  // AES-128 of the zero block under 000102..0f is c6a13b37878f5b826f4f8162a1c8d879
  // (FIPS-197 cipher); counter mode XORs it into the first block.
  std::string key;
  for (int i = 0; i < 16; ++i) key.push_back(static_cast<char>(i));
  std::string plain;
  // The plaintext is 00 11 22 … ff repeated twice, which makes two 16-byte counter blocks.
  for (int i = 0; i < 32; ++i) plain.push_back(static_cast<char>((i % 16) * 0x11));
  auto out = lf::Aes128Ctr(key, plain);
  ASSERT_TRUE(out);
  // Each first-block byte is keystream XOR plaintext. For example, 0xa1 ^ 0x11 = 0xb0 and 0x3b ^
  // 0x22 = 0x19.
  const unsigned char expect[32] = {0xc6, 0xb0, 0x19, 0x04, 0xc3, 0xda, 0x3d, 0xf5, 0xe7, 0xd6, 0x2b,
                                    0xd9, 0x6d, 0x15, 0x36, 0x86, 0x73, 0x57, 0x31, 0xa6, 0xd1, 0x95,
                                    0xd2, 0x69, 0xc1, 0xe2, 0x17, 0x58, 0xa9, 0x29, 0xc3, 0xf5};
  EXPECT_EQ(*out, std::string(reinterpret_cast<const char*>(expect), 32));
  // Counter mode keeps the length, so 5 bytes in give 5 bytes out.
  EXPECT_EQ(lf::Aes128Ctr(key, plain.substr(0, 5))->size(), 5u);  // no padding
  // A key that is not 16 bytes long yields no result.
  EXPECT_FALSE(lf::Aes128Ctr("short", plain));
  // Two input bytes give three Base64 characters plus one '='. 0xCBF43926 is the standard CRC-32
  // check value for "123456789".
  EXPECT_EQ(lf::Base64("ab"), "YWI=");
  EXPECT_EQ(lf::Crc32("123456789"), 0xCBF43926u);
}

TEST(LFCrypto, StartCommand) {
  StartGameInfo s;
  s.host = "h";
  s.port = 7000;
  s.account = "acc";
  // Unset fields still appear in the text: the empty extraText leaves two spaces, and the zero
  // options give "0 0*0".
  EXPECT_EQ(lf::StartText(s), "Run h 7000  0 acc 0 0*0");
  // The command line "0 AUPhAEPvqir2Wd7yjeSM65AgdIpnlRk= 694529945", as the client's three arguments.
  auto args = lf::StartArguments(s, "~!QZ1999-01-01!~");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (std::vector<std::string>{"0", "AUPhAEPvqir2Wd7yjeSM65AgdIpnlRk=", "694529945"}));
  // The key must be 16 characters; "not sixteen" has 11, so no arguments are produced.
  EXPECT_FALSE(lf::StartArguments(s, "not sixteen"));
}

TEST(LFInterface, RecordsCutEveryFieldToItsSize) {
  AccountInfo a;
  // Each field is a fixed slot that keeps its last byte for the zero. The account slot is 10
  // bytes, so "accountname12" becomes 9 characters, and text1 at offset 10 is cut the same way.
  a.account = "accountname12";  // 13 bytes: 9 fit
  a.text1 = "password12345";
  a.text2 = "question-one";
  a.text3 = "answer-one-is-long";
  a.text4 = "question-two";
  a.text5 = "a2";
  a.text9 = "code";
  auto reg = LFInterface::RegisterRecord(a);
  auto get = LFInterface::GetPasswordRecord(a);
  auto chg = LFInterface::ChangePasswordRecord(a);
  // Record sizes are fixed, whatever the input lengths are.
  EXPECT_EQ(reg.size(), 224u);
  EXPECT_EQ(get.size(), 214u);
  EXPECT_EQ(chg.size(), 160u);
  for (const auto* r : {&reg, &get, &chg}) EXPECT_EQ(std::string(r->c_str()), "accountna");
  EXPECT_EQ(std::string(reg.c_str() + 10), "password1");
  EXPECT_EQ(std::string(reg.c_str() + 20), "question-one");  // user name field holds text2
  EXPECT_EQ(std::string(reg.c_str() + 114), "code");
  EXPECT_EQ(std::string(get.c_str() + 10), "question-one");
  // This slot is 12 bytes at offset 30, so it holds 11 characters plus the zero.
  EXPECT_EQ(std::string(get.c_str() + 30), "answer-one-");  // 12-byte field
  EXPECT_EQ(std::string(chg.c_str() + 20), "question-");
  // Everything from offset 124 up to the 224-byte size is zero: 100 bytes.
  EXPECT_EQ(reg.substr(124), std::string(100, '\0'));
}

TEST(LFInterface, MissingLibraryMakesEverythingANoOp) {
  LFConfig config;
  config.library = "/nonexistent/libGameLoginCall.so";
  LFInterface lfi(config);
  // When the library fails to load, Init returns false and every later call returns false instead
  // of acting.
  EXPECT_FALSE(lfi.Init());
  AccountInfo a;
  a.account = "acc";
  EXPECT_FALSE(lfi.Connect("127.0.0.1", 7000));
  EXPECT_FALSE(lfi.RegisterAccount(a));
  EXPECT_FALSE(lfi.GetPassword(a));
  EXPECT_FALSE(lfi.ChangePassword(a));
}

TEST(CreateAdapter, ByEngineKind) {
  std::vector<int> logged;
  auto log = [&](int kind) { logged.push_back(kind); };
  // Kind 0 gives Vad, 4 gives LF and 9 gives LG, while kind 1 gives null. The log hook is called
  // once per call, even when nothing is created, in call order.
  EXPECT_NE(dynamic_cast<VadInterface*>(CreateAdapter(0, log).get()), nullptr);
  EXPECT_NE(dynamic_cast<LFInterface*>(CreateAdapter(4, log).get()), nullptr);
  EXPECT_NE(dynamic_cast<LGInterface*>(CreateAdapter(9, log).get()), nullptr);
  EXPECT_EQ(CreateAdapter(1, log), nullptr);
  EXPECT_EQ(logged, (std::vector<int>{0, 4, 9, 1}));
}

}  // namespace
