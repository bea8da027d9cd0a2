/*
 * Checks the update log and the retrying file helpers. A switched-off log creates nothing, and
 * removeOldLogs keeps only the newest update_log_ files by last-write time. A switched-on log
 * makes its folder and writes lines prefixed with the program name. Copy and delete report failure
 * once their attempts run out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "app/FileUtils.h"
#include "tests/support/TestSupport.h"
#include "app/UpdateLog.h"

namespace {

using namespace kzu::app;
namespace fs = std::filesystem;

TEST(UpdateLog, SwitchedOffTouchesNothing) {
  kzu::test::Sandbox box;
  fs::path folder = box / "main";
  UpdateLog log(false, folder, 5);
  log.log("message");
  EXPECT_FALSE(fs::exists(folder));
}

TEST(UpdateLog, RetentionKeepsNewestFiveAndOtherNames) {
  kzu::test::Sandbox box;
  auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 7; ++i) {
    fs::path p = box / ("update_log_2026010" + std::to_string(i) + "_000000.txt");
    kzu::test::writeText(p, "x");
    // File i is 10-i hours old, so files 0 and 1 are the two oldest of seven, and they are the
    // ones removed when five are kept.
    fs::last_write_time(p, now - std::chrono::hours(10 - i));
  }
  // Both are older than every dated log, but neither is named update_log_…txt from its first
  // character, so retention leaves them alone.
  for (const char* other : {"update_log_x.log", "my_update_log_1.txt"}) {
    kzu::test::writeText(box / other, "x");
    fs::last_write_time(box / other, now - std::chrono::hours(100));
  }
  UpdateLog::removeOldLogs(box.path(), 5);
  EXPECT_FALSE(fs::exists(box / "update_log_20260100_000000.txt"));
  EXPECT_FALSE(fs::exists(box / "update_log_20260101_000000.txt"));
  for (int i = 2; i < 7; ++i) EXPECT_TRUE(fs::exists(box / ("update_log_2026010" + std::to_string(i) + "_000000.txt")));
  EXPECT_TRUE(fs::exists(box / "update_log_x.log"));
  EXPECT_TRUE(fs::exists(box / "my_update_log_1.txt"));
}

TEST(UpdateLog, WritesPrefixedLinesToItsFile) {
  kzu::test::Sandbox box;
  // The folder does not exist yet; the log makes it.
  UpdateLog log(true, box / "主目录", 5);
  log.log("版本更新成功: 1.7");
  log.flush();
  std::string text = kzu::test::readText(log.filePath());
  // The test binary's own name stands in the prefix.
  EXPECT_NE(text.find("] [test_app_units] 版本更新成功: 1.7\n"), std::string::npos) << text;
  EXPECT_EQ(log.filePath().filename().string().rfind("update_log_", 0), 0u);
}

TEST(FileUtils, RetryingCopyAndDelete) {
  kzu::test::Sandbox box;
  // A switched-off log with no folder, enough to fill the helpers' log argument.
  UpdateLog log(false, {}, 5);
  kzu::test::writeText(box / "from", "new program");
  kzu::test::writeText(box / "to", "old program that was longer");
  // Copying over a longer file leaves only the new bytes.
  EXPECT_TRUE(copyFileWithRetry(log, box / "from", box / "to", 5, 1));
  EXPECT_EQ(kzu::test::readText(box / "to"), "new program");
  // The target's folder does not exist: every attempt fails, nothing is left behind.
  EXPECT_FALSE(copyFileWithRetry(log, box / "from", box / "no" / "to", 3, 1));
  EXPECT_TRUE(deleteFileWithRetry(log, box / "to", 5, 1));
  // Deleting a file that is already gone counts as a failure.
  EXPECT_FALSE(deleteFileWithRetry(log, box / "to", 2, 1));
  EXPECT_FALSE(FileUtils::isFileExists((box / "to").string()));
  EXPECT_TRUE(FileUtils::isFile((box / "from").string()));
  EXPECT_FALSE(FileUtils::isFile(box.path().string()));
  // An empty path is neither found nor deleted.
  EXPECT_FALSE(FileUtils::isFileExists(""));
  EXPECT_FALSE(FileUtils::deleteFile(""));
  EXPECT_TRUE(FileUtils::deleteFile((box / "from").string()));
}

}  // namespace
