/*
 * Tests Settings: load reads an INI file into a Settings value, with built-in defaults for a
 * missing file or key; set_ini_keys rewrites INI text with given keys; save_keys does the same to
 * a file. Each test writes into a Sandbox directory and reloads through load, so reading and
 * writing are checked together.
 */
#include <gtest/gtest.h>

#include "support/Settings.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(Settings, MissingFileGivesDefaults) {
  kzu::test::Sandbox box;
  // A missing file is not an error: every field keeps its default, here compared against a
  // default-constructed Settings or the fixed values.
  kzu::Settings s = kzu::Settings::load(box / "kzu.ini");
  kzu::Settings defaults;
  EXPECT_EQ(s.archive_key, "qofnej");
  EXPECT_EQ(s.lf_key, "~!QZ1999-01-01!~");
  EXPECT_EQ(s.file_request_key.size(), 32u);
  EXPECT_EQ(s.wine, defaults.wine);
  EXPECT_FALSE(s.update_log);
  EXPECT_EQ(s.download_limit_kib, 0);
}

TEST(Settings, KeysOverrideDefaultsAndSectionWins) {
  kzu::test::Sandbox box;
  // Keys before any section are read too. A key in [kzu] beats the same key before it: wine comes
  // from [kzu], while ca_bundle comes from the top.
  kzu::test::writeText(
      box / "kzu.ini",
      "wine = /opt/wine/bin/wine\nca_bundle=/etc/test-ca.pem\n[kzu]\nwine=/usr/bin/wine64\nupdate_log=1\n");
  kzu::Settings s = kzu::Settings::load(box / "kzu.ini");
  EXPECT_EQ(s.wine, "/usr/bin/wine64");
  EXPECT_EQ(s.ca_bundle, "/etc/test-ca.pem");
  EXPECT_TRUE(s.update_log);
  EXPECT_EQ(s.archive_key, "qofnej");
}

TEST(Settings, DownloadLimitIsAWholeNumberOfKibOrNone) {
  kzu::test::Sandbox box;
  struct Row {
    const char* text;
    long long kib;
  };
  // Only a positive whole number is kept. A negative number, a suffix such as "2m", or an empty
  // value gives 0.
  constexpr Row rows[] = {{"2048", 2048}, {"0", 0}, {"-5", 0}, {"2m", 0}, {"", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    kzu::test::writeText(box / "kzu.ini", std::string("download_limit_kib=") + row.text + "\n");
    EXPECT_EQ(kzu::Settings::load(box / "kzu.ini").download_limit_kib, row.kib);
  }
}

TEST(Settings, UpdateCapIsWholeMiBWithinReasonOrTheDefault) {
  kzu::test::Sandbox box;
  // MiB are turned into bytes by shifting left 20 bits: 64 gives 67108864. Only 1 to 1048576 MiB
  // (1<<40 bytes) is accepted. 0, a negative number, "1e3", an empty value, or anything above
  // 1048576 falls back to 512 MiB.
  const std::pair<const char*, long long> cases[] = {
      {"64", 64LL << 20},   {"1", 1LL << 20},  {"1048576", 1LL << 40},   {"0", 512LL << 20},        {"-5", 512LL << 20},
      {"1e3", 512LL << 20}, {"", 512LL << 20}, {"1048577", 512LL << 20}, {"99999999", 512LL << 20},
  };
  for (const auto& [text, bytes] : cases) {
    kzu::test::writeText(box / "kzu.ini", std::string("[kzu]\nupdate_max_mib=") + text + "\n");
    EXPECT_EQ(kzu::Settings::load(box / "kzu.ini").update_max_bytes, bytes) << text;
  }
}

TEST(Settings, WrittenKeysStandWhereTheyAreAndEveryOtherLineStays) {
  using Values = std::vector<std::pair<std::string, std::string>>;
  struct Row {
    const char* before;
    Values values;
    const char* after;
  };
  // An existing key is rewritten in place as name=value without spaces, but only before the first
  // section or in [kzu] (the header also matches as "[KZU]"). A new key goes after the last key
  // line of [kzu], ahead of a trailing comment. Without [kzu], it goes just before the first
  // header. In empty text, keys are added in the given order. Line ends follow the file's own,
  // here CRLF.
  const Row rows[] = {
      // In place, before any section and in [kzu]; the same name elsewhere stays.
      {"; mine\nwine = x\n[App]\nwine=y\n", {{"wine", "z"}}, "; mine\nwine=z\n[App]\nwine=y\n"},
      {"a=1\n[KZU]\nwine=x\n\n[App]\nversion=3\n", {{"wine", "z"}}, "a=1\n[KZU]\nwine=z\n\n[App]\nversion=3\n"},
      // New keys: at the end of [kzu] when there is one, else before the first section.
      {"[kzu]\nwine=x\n; note\n[App]\nversion=3\n",
       {{"zone_latency", "0"}},
       "[kzu]\nwine=x\nzone_latency=0\n; note\n[App]\nversion=3\n"},
      {"a=1\n\n[App]\nversion=3\n", {{"zone_latency", "0"}}, "a=1\n\nzone_latency=0\n[App]\nversion=3\n"},
      {"", {{"zone_latency", "1"}, {"wine_locale", "C"}}, "zone_latency=1\nwine_locale=C\n"},
      // Line ends as the file has them.
      {"a=1\r\nwine=x\r\n", {{"wine", "z"}, {"b", "2"}}, "a=1\r\nwine=z\r\nb=2\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.before);
    EXPECT_EQ(kzu::Settings::set_ini_keys(row.before, row.values), row.after);
  }

  kzu::test::Sandbox box;
  kzu::test::writeText(box / "kzu.ini", "web_setup_url=http://x/setup.txt\n[App]\nversion=7\n");
  // save_keys returns true once written. The reload shows zone_latency "0" reads as false, the
  // untouched web_setup_url survives, and the [App] lines stay as they were.
  ASSERT_TRUE(kzu::Settings::save_keys(box / "kzu.ini", {{"zone_latency", "0"}, {"download_limit_kib", "64"}}));
  const kzu::Settings read = kzu::Settings::load(box / "kzu.ini");
  EXPECT_FALSE(read.zone_latency);
  EXPECT_EQ(read.download_limit_kib, 64);
  EXPECT_EQ(read.web_setup_url, "http://x/setup.txt");
  EXPECT_NE(kzu::test::readText(box / "kzu.ini").find("[App]\nversion=7\n"), std::string::npos);
}

}  // namespace
