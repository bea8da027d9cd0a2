/*
 * Checks how IniFile loads INI text or files and answers lookups. Each table row loads text into a
 * fresh object and compares the return code and, when given, error_msg. The lookup tests show that
 * section names are stored in lower case while lookups are not folded, that the first of two equal
 * keys wins, and that a failed lookup leaves a string output alone but sets an int output to 0.
 * Comment and blank lines are kept as pending line breaks on the next section or key. The second
 * Load argument switches from text to a file path.
 */
#include <gtest/gtest.h>

#include "support/IniFile.h"
#include "tests/support/TestSupport.h"

namespace {

// One table row: name labels a failure, code is the expected Load result, and message is the
// expected error_msg, or nullptr to skip that check.
struct LoadCase {
  const char* name;
  const char* text;
  int code;
  const char* message;  // nullptr: not checked
};

TEST(IniFile, LoadResultCodesAndMessages) {
  // The capital/lower rows show the duplicate check goes one way only: "[Blue]" then "[blue]"
  // clashes and the message names "blue", while "[blue]" then "[Blue]" loads. The "just words" row
  // shows the failing line trimmed in the message.
  const LoadCase cases[] = {
      {"empty text", "", INI_ERR_EMPTY_TEXT, nullptr},
      {"brackets without name", "[]\n", INI_ERR_SECTION_EMPTY, "section name is empty"},
      {"bracket not closed", "[setup\n", INI_ERR_UNMATCHED_BRACKETS, "no matched ] found"},
      {"same header twice", "[a]\n[a]\n", INI_ERR_SECTION_EXISTS, "section aalready exist"},
      {"capital then lower", "[Blue]\n[blue]\n", INI_ERR_SECTION_EXISTS, "section bluealready exist"},
      {"lower then capital", "[blue]\n[Blue]\n", INI_OK, nullptr},
      {"line without =", "[s]\n  just words \n", INI_ERR_PARSE_KEY_VALUE, "parse line failed:just words"},
      {"comments and blanks", "; c\n# c\n\n[s]\nk=v\n", INI_OK, nullptr},
      {"last line without line end", "[s]\nk=v", INI_OK, nullptr},
  };
  for (const auto& c : cases) {
    // A fresh object per row, so a section left by an earlier row cannot cause a clash in a later
    // one.
    IniFile ini;
    EXPECT_EQ(ini.Load(c.text, false), c.code) << c.name;
    if (c.message) {
      EXPECT_EQ(ini.error_msg, c.message) << c.name;
    }
  }
}

TEST(IniFile, EmptyTextSetsNoMessage) {
  IniFile ini;
  ASSERT_EQ(ini.Load("", false), INI_ERR_EMPTY_TEXT);
  EXPECT_TRUE(ini.error_msg.empty());
}

TEST(IniFile, LookupsFollowStoredNamesAndFirstMatch) {
  IniFile ini;
  // CRLF line ends; "a = b = c" splits at the first '=' only; ';' and '#' inside a value are kept;
  // "[ spaced ] trailing" is read as section "spaced", with the text after ']' ignored.
  ASSERT_EQ(
      ini.Load("top = 1\r\n[Setup]\r\n  a = b = c \r\nurl=x;y#z\r\nk=1\r\nk=2\r\n[ spaced ] trailing\r\nn= 12abc\r\n",
               false),
      INI_OK);
  std::string v;
  EXPECT_EQ(ini.GetValue("", "top", &v), INI_OK);
  EXPECT_EQ(v, "1");
  EXPECT_EQ(ini.GetValue("Setup", "a", &v), INI_ERR_SECTION_NOT_FOUND);
  EXPECT_EQ(ini.error_msg, "not find the section Setup");
  EXPECT_EQ(ini.GetValue("setup", "a", &v), INI_OK);
  EXPECT_EQ(v, "b = c");
  EXPECT_EQ(ini.GetStringValue("setup", "url", &v), INI_OK);
  EXPECT_EQ(v, "x;y#z");
  EXPECT_EQ(ini.GetValue("setup", "k", &v), INI_OK);
  EXPECT_EQ(v, "1");
  v = "unchanged";
  // Keys are matched as stored: "K" misses "k", and v keeps "unchanged".
  EXPECT_EQ(ini.GetValue("setup", "K", &v), INI_ERR_KEY_NOT_FOUND);
  EXPECT_EQ(ini.error_msg, "not find the key K");
  EXPECT_EQ(v, "unchanged");
  int n = -1;
  // " 12abc" reads as 12: the leading digits are taken and the rest is dropped.
  EXPECT_EQ(ini.GetIntValue("spaced", "n", &n), INI_OK);
  EXPECT_EQ(n, 12);
  n = -1;
  EXPECT_EQ(ini.GetIntValue("spaced", "missing", &n), INI_ERR_KEY_NOT_FOUND);
  // Unlike GetValue, a missing key sets the int output to 0.
  EXPECT_EQ(n, 0);
}

TEST(IniFile, FailedLoadKeepsWhatWasParsed) {
  IniFile ini;
  // Loading stops at the second "[a]", so k, read before it, is kept, and z, after it, is never
  // stored.
  ASSERT_EQ(ini.Load("[a]\nk=v\n[a]\nz=1\n", false), INI_ERR_SECTION_EXISTS);
  std::string v;
  EXPECT_EQ(ini.GetValue("a", "k", &v), INI_OK);
  EXPECT_EQ(ini.GetValue("a", "z", &v), INI_ERR_KEY_NOT_FOUND);
}

TEST(IniFile, CommentsCountAsPendingLineBreaks) {
  IniFile ini;
  ASSERT_EQ(ini.Load("; one\n\n[s]\n# two\nk=v\n", false), INI_OK);
  std::string v, comment;
  ASSERT_EQ(ini.GetValue("s", "k", &v, &comment), INI_OK);
  // "# two" adds one "\n" to key k. "; one" and the blank line add two to section s. Only line
  // breaks are kept, never the comment text.
  EXPECT_EQ(comment, "\n");
  EXPECT_EQ(ini.GetSection("s")->comment, "\n\n");
}

TEST(IniFile, LoadsFilesAndReportsMissingOnes) {
  kzu::test::Sandbox box;
  kzu::test::writeText(box / "a.ini", "[游戏]\n名字 = 传奇\n");
  IniFile ini;
  ASSERT_EQ(ini.Load((box / "a.ini").string(), true), INI_OK);
  std::string v;
  EXPECT_EQ(ini.GetValue("游戏", "名字", &v), INI_OK);
  EXPECT_EQ(v, "传奇");
  std::string missing = (box / "none.ini").string();
  // A missing file gives INI_ERR_OPEN_FILE, with the path set into the message between "open" and
  // " file failed".
  EXPECT_EQ(ini.Load(missing, true), INI_ERR_OPEN_FILE);
  EXPECT_EQ(ini.error_msg, "open" + missing + " file failed");
  // The failed open also clears what the earlier load stored: not even the root section remains.
  EXPECT_EQ(ini.GetSection(""), nullptr);
}

}  // namespace
