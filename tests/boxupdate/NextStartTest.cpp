// A box update prepared by the running box is applied at the next start of the
// program: the test build of kzu (same start-up code) in a temp main folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/DBoxLogic.h"
#include "app/Rollback.h"
#include "tests/download/DownloadPeers.h"
#include "platform/Platform.h"
#include "tests/support/TestSupport.h"
#include "app/UpdateIni.h"
#include "app/UpdateManager.h"
#include "app/UpdateSignature.h"

namespace {

namespace fs = std::filesystem;
using kzu::test::readText;
using kzu::test::waitUntil;
using namespace std::chrono_literals;

class NextStart : public ::testing::Test {
 protected:
  NextStart() {
    fs::create_directories(home_);
    fs::create_directories(box_ / "www");
  }

  // Processes running a program of the main folder (the box, its launcher).
  std::vector<int> runningFromHome() { return kzu::test::processesRunningFrom(home_); }
  // Starts the program of the main folder and waits until every process of it has ended.
  bool startAndWaitForEnd() {
    if (!kzu::platform::startProcess(home_ / "kzu", {}, {{}, env_}).ok) return false;
    return waitUntil([&] { return runningFromHome().empty(); }, 30s);
  }
  // update/kzu and its version file, as the running box prepares them.
  void prepare(const std::string& package, const std::string& version) {
    fs::create_directories(home_ / "update");
    kzu::test::writeText(home_ / "update" / "kzu", package);
    fs::permissions(home_ / "update" / "kzu", fs::perms::owner_all);
    kzu::test::writeText(home_ / "update" / "kzu.version",
                         version + "\nhash=" + kzu::app::fileCrc32Hex(home_ / "update" / "kzu") + "\n");
  }
  std::string updateLog() {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home_, ec))
      if (entry.path().filename().string().rfind("update_log_", 0) == 0) text += readText(entry.path());
    return text;
  }
  std::string ini(const std::string& section, const std::string& key) {
    return kzu::app::iniRead(home_ / "update.ini", section, key);
  }

  std::vector<fs::path> runningMains() { return box_.runningMains(); }

  kzu::test::TempBox box_{"kzu-nextstart", fs::path("主 目录") / "kzu游戏盒子"};
  const fs::path& home_ = box_.home();
  const std::vector<std::string> env_ = box_.environmentEntries();
};

TEST_F(NextStart, ADownloadedAndVerifiedUpdateIsAppliedByTheLauncher) {
  const fs::path testMain = kzu::test::TempBox::testMain();
  fs::copy_file(testMain, home_ / "kzu");
  ASSERT_TRUE(kzu::app::iniWrite(home_ / "update.ini", "App", "version", "1.6"));

  // The package on the server is a plain file (no execute bit), as a download is.
  std::string package = readText(testMain) + "trailing bytes of version 1.7";
  kzu::test::writeText(box_ / "www" / "kzu-1.7", package);
  const auto keys = *kzu::app::generateEd25519KeyPair();
  kzu::test::writeText(box_ / "www" / "kzu-1.7.sig",
                       kzu::app::makeReleaseStatement({"1.7", static_cast<std::int64_t>(package.size()),
                                                       kzu::app::fileSha256Hex(box_ / "www" / "kzu-1.7")},
                                                      keys.privateKey));
  kzu::test::Nginx nginx(box_ / "nginx", box_ / "www");
  {
    kzu::app::UpdateManager manager(home_, "kzu", "1.6", true);
    kzu::app::DBoxLogic logic(&manager);
    logic.set_public_key(keys.publicKey);
    logic.check_updates("1.7", nginx.url("/files/kzu-1.7"));
    logic.wait();
    ASSERT_EQ(logic.outcome(), kzu::app::DBoxLogic::Outcome::Prepared);
  }

  auto started = kzu::platform::startProcess(home_ / "kzu", {}, {{}, env_});
  ASSERT_TRUE(started.ok);
  // main program -> launcher -> new main program, which removes the update folder.
  ASSERT_TRUE(waitUntil([&] { return runningMains().size() == 1 && !fs::exists(home_ / "update"); }, 30s))
      << "update folder " << (fs::exists(home_ / "update") ? "left" : "gone");
  EXPECT_EQ(readText(home_ / "kzu"), package);
  EXPECT_EQ(kzu::app::iniRead(home_ / "update.ini", "App", "version"), "1.7");
}

TEST_F(NextStart, AReleaseThatNeverStartsWellIsRolledBackAndRefused) {
  const std::string original = readText(kzu::test::TempBox::testMain());
  kzu::test::writeText(home_ / "kzu", original);
  fs::permissions(home_ / "kzu", fs::perms::owner_all);
  ASSERT_TRUE(kzu::app::iniWrite(home_ / "update.ini", "App", "version", "1.6"));
  const std::string release = original + "release 1.7";
  prepare(release, "1.7");
  kzu::test::writeText(home_ / "fail-start", "");

  // Start 1: the launcher puts 1.7 in place (keeping 1.6) and starts it; it ends at once.
  ASSERT_TRUE(startAndWaitForEnd());
  EXPECT_EQ(readText(home_ / "kzu"), release);
  EXPECT_EQ(readText(home_ / "kzu.previous"), original);
  EXPECT_EQ(ini("App", "version"), "1.7");
  EXPECT_EQ(ini("Rollback", "trial_starts"), "1");
  EXPECT_EQ(ini("Rollback", "handover_count"), "") << "the launcher ran: the hand-over counts no more";
  // Start 2: still no good start.
  ASSERT_TRUE(startAndWaitForEnd());
  EXPECT_EQ(ini("Rollback", "trial_starts"), "2");
  EXPECT_EQ(readText(home_ / "kzu"), release);

  // Start 3: 1.6 comes back, starts in its place and runs.
  fs::remove(home_ / "fail-start");
  ASSERT_TRUE(kzu::platform::startProcess(home_ / "kzu", {}, {{}, env_}).ok);
  ASSERT_TRUE(waitUntil([&] { return runningMains().size() == 1; }, 30s)) << updateLog();
  EXPECT_EQ(readText(home_ / "kzu"), original);
  EXPECT_EQ(ini("App", "version"), "1.6");
  EXPECT_EQ(ini("Rollback", "refused_version"), "1.7");
  EXPECT_NE(updateLog().find("回退到 1.6"), std::string::npos) << updateLog();

  // The running box does not fetch 1.7 again; a higher release is welcome.
  kzu::app::UpdateManager manager(home_, "kzu", "1.6", true);
  kzu::app::DBoxLogic logic(&manager);
  logic.check_updates("1.7", "http://127.0.0.1:9/kzu-1.7");
  EXPECT_FALSE(logic.started());
  EXPECT_TRUE(kzu::app::isRefusedVersion(manager, "1.7"));
  EXPECT_FALSE(kzu::app::isRefusedVersion(manager, "1.8"));
}

TEST_F(NextStart, APreparedUpdateWhoseLauncherExitsAtOnceIsDroppedAfterTwoHandOvers) {
  const std::string original = readText(kzu::test::TempBox::testMain());
  kzu::test::writeText(home_ / "kzu", original);
  fs::permissions(home_ / "kzu", fs::perms::owner_all);
  ASSERT_TRUE(kzu::app::iniWrite(home_ / "update.ini", "App", "version", "1.6"));
  prepare("#!/bin/sh\nexit 3\n", "1.8");

  for (int start = 1; start <= 2; ++start) {
    ASSERT_TRUE(startAndWaitForEnd()) << start;
    EXPECT_TRUE(fs::exists(home_ / "update" / "kzu")) << start;
    EXPECT_EQ(ini("Rollback", "handover_count"), std::to_string(start));
  }
  // The third start gives the release up and runs the box.
  ASSERT_TRUE(kzu::platform::startProcess(home_ / "kzu", {}, {{}, env_}).ok);
  ASSERT_TRUE(waitUntil([&] { return runningMains().size() == 1; }, 30s)) << updateLog();
  EXPECT_TRUE(waitUntil([&] { return !fs::exists(home_ / "update"); }, 10s));
  EXPECT_EQ(readText(home_ / "kzu"), original);
  EXPECT_EQ(ini("App", "version"), "1.6");
  EXPECT_EQ(ini("Rollback", "refused_version"), "1.8");
}

TEST_F(NextStart, APreparedUpdateWithoutOrWithAWrongHashIsDeletedNotApplied) {
  const std::string original = readText(kzu::test::TempBox::testMain());
  const std::string release = original + "release 1.7";
  struct Case {
    const char* what;
    std::string versionFile;
    const char* logged;
  };
  const Case cases[] = {
      {"no hash line", "1.7\n", "缺少 hash 行"},
      {"another hash", "1.7\nhash=00000000\n", "hash 校验失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kzu::test::writeText(home_ / "kzu", original);
    fs::permissions(home_ / "kzu", fs::perms::owner_all);
    kzu::test::writeText(home_ / "update.ini", "[App]\nversion=1.6\n");
    prepare(release, "1.7");
    kzu::test::writeText(home_ / "update" / "kzu.version", c.versionFile);

    ASSERT_TRUE(kzu::platform::startProcess(home_ / "kzu", {}, {{}, env_}).ok);
    // main -> launcher (which deletes the package) -> main again, which runs.
    ASSERT_TRUE(waitUntil([&] { return runningMains().size() == 1; }, 30s)) << updateLog();
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(home_ / "update"); }, 10s));
    EXPECT_EQ(readText(home_ / "kzu"), original);
    EXPECT_EQ(ini("App", "version"), "1.6");
    EXPECT_NE(updateLog().find(c.logged), std::string::npos) << updateLog();

    kzu::test::writeText(home_ / "exit", "");
    ASSERT_TRUE(waitUntil([&] { return runningFromHome().empty(); }, 30s));
    fs::remove(home_ / "exit");
  }
}

}  // namespace
