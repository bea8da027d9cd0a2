#include <gtest/gtest.h>

#include "support/Settings.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(Settings, MissingFileGivesDefaults) {
  kzu::test::Sandbox box;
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
  constexpr Row rows[] = {{"2048", 2048}, {"0", 0}, {"-5", 0}, {"2m", 0}, {"", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    kzu::test::writeText(box / "kzu.ini", std::string("download_limit_kib=") + row.text + "\n");
    EXPECT_EQ(kzu::Settings::load(box / "kzu.ini").download_limit_kib, row.kib);
  }
}

TEST(Settings, UpdateCapIsWholeMiBWithinReasonOrTheDefault) {
  kzu::test::Sandbox box;
  const std::pair<const char*, long long> cases[] = {
      {"64", 64LL << 20},   {"1", 1LL << 20},  {"1048576", 1LL << 40},   {"0", 512LL << 20},        {"-5", 512LL << 20},
      {"1e3", 512LL << 20}, {"", 512LL << 20}, {"1048577", 512LL << 20}, {"99999999", 512LL << 20},
  };
  for (const auto& [text, bytes] : cases) {
    kzu::test::writeText(box / "kzu.ini", std::string("[kzu]\nupdate_max_mib=") + text + "\n");
    EXPECT_EQ(kzu::Settings::load(box / "kzu.ini").update_max_bytes, bytes) << text;
  }
}

}  // namespace
