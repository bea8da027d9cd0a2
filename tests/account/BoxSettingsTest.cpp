/*
 * Tests the BoxSettings file format: a body-length prefix, then signed integers and
 * length-prefixed strings and lists in a fixed field order. Decoding keeps defaults for fields a
 * short body leaves out and skips bytes a newer program appended. A truncated value makes it fail,
 * keeping whatever was read before. The byte layout of integers and lengths is checked exactly. A
 * write creates missing folders, sets mode 0600 and replaces the old file.
 */
#include "support/BoxSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace {

using kzu::BoxSettings;

// Each int becomes one byte; values from 0x80 up wrap through the char cast to that same byte.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

// A body with the first 16 fields: two integers, account "ab", 13 empty strings.
std::string sixteenFields() {
  // Two zero bytes are the two integers, 0x02 is the length of "ab", and each of the 13 zero bytes
  // is an empty string's length: 18 bytes in all.
  std::string body = bytes({0x00, 0x00, 0x02, 'a', 'b'}) + std::string(13, '\0');
  // The body length 18 fits in one byte because lengths below 128 take a single seven-bit group.
  return static_cast<char>(body.size()) + body;
}

// The expected values are checked even when decoding fails, so they show what a failed decode
// leaves behind.
struct DecodeCase {
  const char* name;
  std::string data;
  bool ok;
  std::string account;
  int32_t reserved1;
  int32_t resolution;
  int32_t window;
};

TEST(BoxSettingsTest, DecodesOldShortNewAndBrokenFiles) {
  BoxSettings full;
  full.account = "player";
  full.resolutionIndex = 5;
  full.windowMode = 0;
  std::string newer = full.encode();
  // A newer program appended a field: the body length covers three more bytes.
  newer[0] = static_cast<char>(newer[0] + 3);
  // "\x02xy" is a string of length 2 holding "xy", the three bytes added to the length. Adding 3
  // to byte 0 assumes the body length takes that single byte.
  newer += "\x02xy";

  // Resolution 2 and window mode 1 are the defaults left when the body ends early. In "string runs
  // past the end", body length 5 is followed by 0x41 (reserved1 = -1), 0x00 (reserved2) and a
  // length of 9 with only two bytes left, so decoding fails with reserved1 already -1. In the two
  // "past the end" integer cases, 0x80 promises another byte that never comes.
  const DecodeCase cases[] = {
      {"single zero byte", bytes({0x00}), true, "", 0, 2, 1},
      {"sixteen fields", sixteenFields(), true, "ab", 0, 2, 1},
      {"body longer than the file", bytes({0x10, 0x00, 0x00}), false, "", 0, 2, 1},
      {"string runs past the end", bytes({0x05, 0x41, 0x00, 0x09, 'a', 'b'}), false, "", -1, 2, 1},
      {"svar continuation past the end", bytes({0x01, 0x80}), false, "", 0, 2, 1},
      {"uvar length past the end", bytes({0x80}), false, "", 0, 2, 1},
      {"list count larger than the data", bytes({0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0, 0}),
       false, "", 0, 2, 1},
      {"newer fields skipped", newer, true, "player", 0, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object for each case, so the defaults are what gets compared.
    BoxSettings s;
    EXPECT_EQ(s.decode(c.data), c.ok);
    EXPECT_EQ(s.account, c.account);
    EXPECT_EQ(s.reserved1, c.reserved1);
    EXPECT_EQ(s.resolutionIndex, c.resolution);
    EXPECT_EQ(s.windowMode, c.window);
  }
}

// Each byte holds six value bits, and 0x80 marks that another byte follows; in the first byte 0x40
// is the sign. For 100 (0x64), the low six bits 0x24 plus 0x80 give 0xA4, then 100 >> 6 = 1 gives
// 0x01. For -100 the sign also gives 0xE4. INT32_MIN's magnitude 2^31 gives five zero groups, then
// 2.
TEST(BoxSettingsTest, SignedIntegersUseSixBitGroupsWithTheSignInTheFirstByte) {
  struct Case {
    int32_t value;
    std::string encoded;
  };
  const Case cases[] = {
      {0, bytes({0x00})},
      {2, bytes({0x02})},
      {-1, bytes({0x41})},
      {63, bytes({0x3F})},
      {64, bytes({0x80, 0x01})},
      {100, bytes({0xA4, 0x01})},
      {-100, bytes({0xE4, 0x01})},
      {INT32_MAX, bytes({0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0x01})},
      {INT32_MIN, bytes({0xC0, 0x80, 0x80, 0x80, 0x80, 0x02})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    BoxSettings s;
    s.reserved1 = c.value;
    const std::string file = s.encode();
    // Body length, then reserved integer 1.
    EXPECT_EQ(file.substr(1, c.encoded.size()), c.encoded);
    BoxSettings back;
    ASSERT_TRUE(back.decode(file));
    EXPECT_EQ(back.reserved1, c.value);
  }
}

TEST(BoxSettingsTest, LengthsAreSevenBitGroups) {
  BoxSettings s;
  s.account = std::string(300, 'x');
  const std::string file = s.encode();
  // The body is over 300 bytes, so its length takes two bytes; the account's
  // length 300 is 0xAC 0x02 after the two one-byte integers.
  ASSERT_GT(file.size(), 300u);
  // 300 in seven-bit groups: the low bits 0x2C plus the continuation 0x80 give 0xAC, and 300 >> 7
  // = 2 gives 0x02. Bytes 0 and 1 are the body length and bytes 2 and 3 the two integers, so the
  // account length is at offset 4.
  EXPECT_EQ(file.substr(4, 2), bytes({0xAC, 0x02}));
}

// Every string holds non-ASCII text, a NUL byte, a quote and a backslash. The lists include an
// empty item and a 200-byte item, whose length needs two bytes. The path's folders do not exist
// before the write.
TEST(BoxSettingsTest, EveryFieldSurvivesAFileRoundTrip) {
  kzu::test::Sandbox box("settings");
  BoxSettings s;
  s.reserved1 = -7;
  s.reserved2 = 123456;
  std::string* texts[] = {&s.account,       &s.password,  &s.name,         &s.birthday,  &s.question1,
                          &s.answer1,       &s.question2, &s.answer2,      &s.email,     &s.reservedText1,
                          &s.reservedText2, &s.token,     &s.verifiedName, &s.accountId, &s.machineCode};
  int i = 0;
  // The NUL goes in through std::string(1, '\0') because a "\0" inside a literal would end the C
  // string there.
  for (std::string* t : texts) *t = "值" + std::to_string(i++) + std::string(1, '\0') + "\"\\";
  s.reservedList1 = {"a", "", "张三"};
  s.reservedList2 = {std::string(200, 'z')};
  s.resolutionIndex = -3;
  s.windowMode = 9;

  const auto path = box / "deep/folder/config.ini";
  ASSERT_TRUE(s.write(path));
  BoxSettings back;
  back.reservedList1 = {"stale"};  // a list read replaces the whole list
  ASSERT_TRUE(back.read(path));
  // Compares with BoxSettings' operator==, covering all fields at once.
  EXPECT_EQ(back, s);

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the permission bits are compared, masked with 0777.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "holds the web token and a password";
}

TEST(BoxSettingsTest, MissingOrEmptyFileFailsAndASecondWriteReplacesTheFirst) {
  kzu::test::Sandbox box("settings");
  BoxSettings s;
  EXPECT_FALSE(s.read(box / "absent.ini"));
  kzu::test::writeText(box / "empty.ini", "");
  EXPECT_FALSE(s.read(box / "empty.ini"));

  BoxSettings first;
  first.account = "first";
  first.token = "secret";
  ASSERT_TRUE(first.write(box / "config.ini"));
  BoxSettings second;
  second.email = "b@example.invalid";
  ASSERT_TRUE(second.write(box / "config.ini"));
  BoxSettings back;
  ASSERT_TRUE(back.read(box / "config.ini"));
  // back equals second as a whole, so first's account and token are gone: a write replaces the
  // file and does not merge.
  EXPECT_EQ(back, second);
}

}  // namespace
