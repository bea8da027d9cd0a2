/*
 * Checks iniWrite and iniRead on update.ini text. A write rewrites the whole file and must then
 * read back the same value. A damaged or missing file reads as empty. A section, key or value that
 * would split or fake a line is refused, and the file is left as it was. Each test works in its
 * own Sandbox.
 */
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "app/UpdateIni.h"

namespace {

using namespace kzu::app;
using kzu::test::readText;
using kzu::test::writeText;

TEST(UpdateIni, WritesKeepOrderAndPlaceKeys) {
  struct Case {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  };
  // A changed key stays where it was. A new key goes after the last key of its section, ahead of
  // the blank line before the next header. A new section is added at the end with no blank line.
  // Lines that are neither header, key nor comment are dropped, and a key before any well-formed
  // header stays at the top.
  const Case cases[] = {
      {"existing key", "[App]\nversion=1.6\nexe_path=x\n", "App", "version", "1.7", "[App]\nversion=1.7\nexe_path=x\n"},
      {"new key in existing section", "[App]\nversion=1.6\n\n[Update]\npending=\n", "App", "exe_path", "/p",
       "[App]\nversion=1.6\nexe_path=/p\n\n[Update]\npending=\n"},
      {"new section at the end", "; note\n[App]\nversion=1.6\n", "Launch", "timestamp", "20261205_082131",
       "; note\n[App]\nversion=1.6\n[Launch]\ntimestamp=20261205_082131\n"},
      {"missing file", nullptr, "App", "version", "1.6", "[App]\nversion=1.6\n"},
      {"line without bracket is dropped", "[App\nversion=1\n[App]\n", "App", "k", "v", "version=1\n[App]\nk=v\n"},
      {"junk line dropped, CR LF normalised", "[App]\r\njunk\r\nversion=1\r\n", "App", "version", "2",
       "[App]\nversion=2\n"},
      {"empty value clears", "[Cleanup]\npending_delete=/x\n", "Cleanup", "pending_delete", "",
       "[Cleanup]\npending_delete=\n"},
  };
  for (const auto& c : cases) {
    kzu::test::Sandbox box;
    auto file = box / "update.ini";
    if (c.before) writeText(file, c.before);
    ASSERT_TRUE(iniWrite(file, c.section, c.key, c.value)) << c.name;
    EXPECT_EQ(readText(file), c.after) << c.name;
    // Every case must also read back the value it wrote, the empty one included.
    EXPECT_EQ(iniRead(file, c.section, c.key), c.value) << c.name;
  }
}

TEST(UpdateIni, ReadsDamagedFilesWithoutCrashing) {
  kzu::test::Sandbox box;
  auto file = box / "update.ini";
  std::string junk;
  // 4096 bytes of fixed junk, the same on every run.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 131 + 7) % 256);
  writeText(file, junk);
  EXPECT_EQ(iniRead(file, "App", "version"), "");
  EXPECT_TRUE(iniWrite(file, "App", "version", "1.6"));
  EXPECT_EQ(iniRead(file, "App", "version"), "1.6");

  writeText(file, "no sections at all\nversion=3\n");
  // Keys ahead of any header belong to the section with the empty name.
  EXPECT_EQ(iniRead(file, "", "version"), "3");
  EXPECT_EQ(iniRead(file, "App", "version"), "");
  EXPECT_EQ(iniRead(box / "missing.ini", "App", "version"), "");
}

TEST(UpdateIni, ChineseMainFolderSurvivesRoundTrip) {
  kzu::test::Sandbox box;
  auto file = box / "update.ini";
  std::string path = "/home/玩家/.local/share/kzu游戏盒子/kzu";
  ASSERT_TRUE(iniWrite(file, "App", "exe_path", path));
  ASSERT_TRUE(iniWrite(file, "Cleanup", "pending_delete", "/tmp/下载/kzu"));
  ASSERT_TRUE(iniWrite(file, "App", "version", "1.6"));
  EXPECT_EQ(iniRead(file, "App", "exe_path"), path);
  EXPECT_EQ(iniRead(file, "Cleanup", "pending_delete"), "/tmp/下载/kzu");
}

TEST(UpdateIni, TextsThatWouldBreakTheLineAreRefused) {
  kzu::test::Sandbox box;
  auto file = box / "update.ini";
  const std::string before = "[Cleanup]\npending_delete=/home/p/kzu\n";
  writeText(file, before);
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  // A line break in any part would add a line of its own, such as a second pending_delete. An '='
  // in a key, a ']' in a section or an empty key would change how the line reads back.
  const Case cases[] = {
      {"Cleanup", "pending_delete", "/home/p/x\n[Cleanup]\npending_delete=/usr/bin/kzu"},
      {"Cleanup", "pending_delete", "/home/p/x\rpending_delete=/etc/passwd"},
      {"Cleanup", "pending\ndelete", "v"},
      {"Clean\nup", "k", "v"},
      {"Cleanup", "a=b", "v"},
      {"Clean]up", "k", "v"},
      {"Cleanup", "", "v"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(iniWrite(file, c.section, c.key, c.value)) << c.section << "/" << c.key << "=" << c.value;
    // A refused write leaves the file byte for byte as it was.
    EXPECT_EQ(readText(file), before);
  }
  EXPECT_EQ(iniRead(file, "Cleanup", "pending_delete"), "/home/p/kzu");
}

}  // namespace
