/*
 * Checks the version and launch helpers: how version strings compare, and the CRC-32 text of a
 * file. It also checks the version and hash lines of a kzu.version file, the parsing of a command
 * line into LaunchArgs, and which paths installerMayBeDeleted allows. Each table row is checked on
 * its own.
 */
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "app/UpdateManager.h"

namespace {

using namespace kzu::app;

TEST(Versions, CompareVersions) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"1.10", "1.9", 1},    {"1.6", "1.6.0", 0},
      {"1.6.0.9", "1.6", 0}, {"2", "1.99.99", 1},
      {"1.6", "1.7", -1},    {"", "0.0.0", 0},
      {"", "1.6", -1},       {"1a.2b", "1.2", 0},
      {"v2", "0", 0},        {"99999999999", "2147483647", 0},
      {"1..2", "1.0.2", 0},  {"1.6 beta", "1.6", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(Versions, Crc32OfFiles) {
  kzu::test::Sandbox box;
  struct Case {
    std::string content;
    const char* crc;
  };
  // Each result is eight hex digits. An empty file gives 00000000, and a missing file gives an
  // empty string.
  const Case cases[] = {
      {"abc", "352441c2"},
      {"", "00000000"},
      {"123456789", "cbf43926"},
      // Longer than one 8192-byte block, so block joins are covered.
      {std::string(20000, 'x'), nullptr},
  };
  for (const auto& c : cases) {
    kzu::test::writeText(box / "f", c.content);
    std::string crc = fileCrc32Hex(box / "f");
    EXPECT_EQ(crc.size(), 8u);
    if (c.crc) {
      EXPECT_EQ(crc, c.crc) << c.content;
    }
  }
  EXPECT_EQ(fileCrc32Hex(box / "missing"), "");
}

TEST(Versions, VersionFilesWithLfCrLfJunkAndNothing) {
  kzu::test::Sandbox box;
  struct Case {
    const char* text;
    const char* version;
    const char* hash;
  };
  // The first line is the version with CR LF trimmed, kept even when it is junk or 'hash='. The
  // hash comes only from a hash= line after it.
  const Case cases[] = {
      {"1.7\nhash=0a1b2c3d\n", "1.7", "0a1b2c3d"},
      {"1.7\r\nhash=0a1b2c3d\r\n", "1.7", "0a1b2c3d"},
      {"1.7\n", "1.7", ""},
      {"", "", ""},
      {"\n\n", "", ""},
      {"hash=", "hash=", ""},
      {"\x01\xff\xfe junk", "\x01\xff\xfe junk", ""},
  };
  for (const auto& c : cases) {
    kzu::test::writeText(box / "kzu.version", c.text);
    EXPECT_EQ(readVersionFile(box / "kzu.version"), c.version) << c.text;
    EXPECT_EQ(readVersionHash(box / "kzu.version"), c.hash) << c.text;
  }
  EXPECT_EQ(readVersionFile(box / "none"), "");
}

TEST(LaunchArgs, CommandLines) {
  struct Case {
    std::vector<std::string> argv;
    bool immediate;
    int pid;
    int installerPid;
    const char* token;
  };
  // An option takes its value after '=' or as the next argument. A number is read up to its first
  // non-digit, after optional blanks and '+'. A missing value, or anything that is not a positive
  // value fitting an int, leaves the field at 0.
  const Case cases[] = {
      {{"kzu"}, false, 0, 0, ""},
      {{"kzu", "--immediate-update", "--pid=1234"}, true, 1234, 0, ""},
      {{"kzu", "--pid", "77", "--installer-pid", "88", "--installer-token", "abcd0123"}, false, 77, 88, "abcd0123"},
      {{"kzu", "--installer-pid=5", "--installer-token=deadbeef"}, false, 0, 5, "deadbeef"},
      {{"kzu", "--pid"}, false, 0, 0, ""},  // value missing: ignored
      {{"kzu", "--installer-token"}, false, 0, 0, ""},
      {{"kzu", "--PID=3", "--Immediate-Update"}, false, 0, 0, ""},  // case-sensitive
      {{"kzu", "--pid=12abc"}, false, 12, 0, ""},
      {{"kzu", "--pid=x"}, false, 0, 0, ""},
      {{"kzu", "stray", "--immediate-update"}, true, 0, 0, ""},
      {{"kzu", "--update-failed"}, false, 0, 0, ""},
      // Numbers out of range are no process ids (4294967297 must not wrap to 1).
      {{"kzu", "--pid=4294967297", "--installer-pid=4294967297"}, false, 0, 0, ""},
      {{"kzu", "--pid", "2147483648", "--installer-pid", "99999999999999999999"}, false, 0, 0, ""},
      {{"kzu", "--pid=-5", "--installer-pid=0"}, false, 0, 0, ""},
      {{"kzu", "--pid=2147483647", "--installer-pid= +42"}, false, 2147483647, 42, ""},
  };
  for (const auto& c : cases) {
    LaunchArgs a = LaunchArgs::parse(c.argv);
    std::string line;
    for (const auto& s : c.argv) line += s + " ";
    EXPECT_EQ(a.immediateUpdate, c.immediate) << line;
    EXPECT_EQ(a.pid, c.pid) << line;
    EXPECT_EQ(a.installerPid, c.installerPid) << line;
    EXPECT_EQ(a.installerToken, c.token) << line;
  }
}

TEST(LaunchArgs, InstallerMayBeDeletedOnlyWhenOursAndOutsideSystemFolders) {
  kzu::test::Sandbox box;
  kzu::test::writeText(box / "kzu", "x");
  EXPECT_TRUE(installerMayBeDeleted(box / "kzu"));
  // Relative paths and anything under /usr, /opt or /etc are refused, /opt/kzu itself included.
  const char* refused[] = {"/usr/bin/kzu", "/usr/local/bin/kzu", "/opt/kzu/kzu", "/opt/kzu",
                           "kzu",          "relative/kzu",       "/etc/kzu"};
  for (const char* p : refused) EXPECT_FALSE(installerMayBeDeleted(p)) << p;
  // A link to a system folder is that folder.
  std::filesystem::create_directory_symlink("/usr/bin", box / "bin");
  // The path is judged after links resolve, so a path through a link to /usr/bin is refused.
  EXPECT_FALSE(installerMayBeDeleted(box / "bin" / "env"));
}

}  // namespace
