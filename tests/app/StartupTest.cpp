// The start-up roles on real processes: a test build of the program (same
// start-up code, a main function that waits for <main folder>/exit) installed
// as "kzu" in temp main folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/Platform.h"
#include "tests/support/TestSupport.h"
#include "app/UpdateIni.h"
#include "app/UpdateManager.h"

namespace {

namespace fs = std::filesystem;
using kzu::test::readText;
using kzu::test::waitUntil;

class Startup : public ::testing::Test {
 protected:
  static fs::path testMain() { return kzu::test::TempBox::testMain(); }

  // Installs the test program as <main folder>/kzu with update.ini as first install leaves it.
  void install(const std::string& version = "1.6") {
    fs::create_directories(home_);
    fs::copy_file(testMain(), home_ / "kzu", fs::copy_options::overwrite_existing);
    EXPECT_TRUE(kzu::app::iniWrite(home_ / "update.ini", "App", "version", version));
  }

  // A runnable copy of the program that differs from the installed one.
  fs::path makeUpdatePackage(const std::string& version, const std::string& hash = "") {
    fs::create_directories(home_ / "update");
    fs::path exe = home_ / "update" / "kzu";
    fs::copy_file(testMain(), exe, fs::copy_options::overwrite_existing);
    std::ofstream(exe, std::ios::app | std::ios::binary) << "trailing bytes of version " << version;
    std::string crc = hash.empty() ? kzu::app::fileCrc32Hex(exe) : hash;
    kzu::test::writeText(home_ / "update" / "kzu.version", version + "\nhash=" + crc + "\n");
    return exe;
  }

  kzu::test::RunResult run(const fs::path& exe, const std::vector<std::string>& args = {}) {
    return kzu::test::runProgram(exe, args, env_, std::chrono::seconds(60));
  }

  // Starts a program in the background (as a player's double-click would).
  int startBackground(const fs::path& exe, const std::map<std::string, std::string>& change = {},
                      const std::vector<std::string>& args = {}) {
    auto env = env_;
    for (const auto& [k, v] : change) env[k] = v;
    std::vector<std::string> extra;
    for (const auto& [k, v] : env) extra.push_back(k + "=" + v);
    auto r = kzu::platform::startProcess(exe, args, {{}, extra});
    EXPECT_TRUE(r.ok);
    return r.pid;
  }

  std::vector<fs::path> runningMains() { return box_.runningMains(); }
  static std::vector<fs::path> runningMains(const fs::path& home) { return kzu::test::TempBox::runningMains(home); }

  bool waitForMain() {
    return waitUntil([&] { return runningMains().size() == 1 && !readText(runningMains()[0]).empty(); },
                     std::chrono::seconds(20));
  }

  void stopMain() {
    kzu::test::writeText(home_ / "exit", "");
    ASSERT_TRUE(waitUntil([&] { return runningMains().empty(); }, std::chrono::seconds(10)));
    fs::remove(home_ / "exit");
  }

  std::string ini(const std::string& section, const std::string& key) {
    return kzu::app::iniRead(home_ / "update.ini", section, key);
  }

  kzu::test::TempBox box_{"kzu-startup", "kzu游戏盒子"};
  const fs::path& home_ = box_.home();
  std::map<std::string, std::string>& env_ = box_.environment;
};

TEST_F(Startup, FirstInstallFromOutsideFolderDeletesTheInstaller) {
  fs::create_directories(box_ / "下载");
  fs::path installer = box_ / "下载" / "kzu";
  fs::copy_file(testMain(), installer);
  auto r = run(installer);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // With the log on, the log itself creates the main folder first, so the
  // install runs by the "anywhere else" rule.
  EXPECT_NE(r.output.find("开始首次安装..."), std::string::npos) << r.output;
  ASSERT_TRUE(waitForMain());
  EXPECT_TRUE(waitUntil([&] { return !fs::exists(installer); })) << "installer file not deleted";
  EXPECT_TRUE(waitUntil([&] { return ini("Cleanup", "pending_delete").empty(); }));
  EXPECT_EQ(ini("App", "version"), "1.6");
  EXPECT_EQ(ini("App", "exe_path"), (home_ / "kzu").string());
  EXPECT_EQ(ini("Cleanup", "installer_token"), "");
  EXPECT_EQ(readText(home_ / "kzu"), readText(testMain()));
  stopMain();
}

TEST_F(Startup, TokenMismatchKeepsTheInstaller) {
  install();
  fs::path installer = box_ / "kzu-installer";
  kzu::test::writeText(installer, "installer");
  EXPECT_TRUE(kzu::app::iniWrite(home_ / "update.ini", "Cleanup", "pending_delete", installer.string()));
  EXPECT_TRUE(kzu::app::iniWrite(home_ / "update.ini", "Cleanup", "installer_token", "aaaaaaaa"));
  startBackground(home_ / "kzu");  // no token on the command line: clean-up proceeds
  ASSERT_TRUE(waitForMain());
  EXPECT_TRUE(waitUntil([&] { return !fs::exists(installer); }));
  stopMain();

  kzu::test::writeText(installer, "installer");
  EXPECT_TRUE(kzu::app::iniWrite(home_ / "update.ini", "Cleanup", "pending_delete", installer.string()));
  EXPECT_TRUE(kzu::app::iniWrite(home_ / "update.ini", "Cleanup", "installer_token", "aaaaaaaa"));
  auto exe = home_ / "kzu";
  std::vector<std::string> extra;
  for (const auto& [k, v] : env_) extra.push_back(k + "=" + v);
  ASSERT_TRUE(kzu::platform::startProcess(exe, {"--installer-token=bbbbbbbb"}, {{}, extra}).ok);
  ASSERT_TRUE(waitForMain());
  EXPECT_TRUE(fs::exists(installer));
  EXPECT_EQ(ini("Cleanup", "pending_delete"), installer.string());
  stopMain();
}

TEST_F(Startup, SecondMainInstanceLeavesAtOnce) {
  install();
  startBackground(home_ / "kzu");
  ASSERT_TRUE(waitForMain());
  auto r = run(home_ / "kzu");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("程序已在运行中，退出"), std::string::npos) << r.output;
  EXPECT_EQ(runningMains().size(), 1u);
  stopMain();
}

TEST_F(Startup, NewerVersionWithGoodHashIsApplied) {
  install("1.6");
  fs::path package = makeUpdatePackage("1.7");
  std::string packageBytes = readText(package);
  startBackground(home_ / "kzu");
  // main program -> launcher -> new main program, which removes the update folder.
  ASSERT_TRUE(
      waitUntil([&] { return runningMains().size() == 1 && !fs::exists(home_ / "update"); }, std::chrono::seconds(30)));
  EXPECT_EQ(readText(home_ / "kzu"), packageBytes);
  EXPECT_EQ(ini("App", "version"), "1.7");
  EXPECT_EQ(ini("App", "exe_path"), (home_ / "kzu").string());
  EXPECT_EQ(ini("Update", "pending"), "");
  stopMain();
}

TEST_F(Startup, BadHashDeletesThePackageAndStartsTheOldProgram) {
  install("1.6");
  makeUpdatePackage("1.7", "deadbeef");
  std::string oldBytes = readText(home_ / "kzu");
  startBackground(home_ / "kzu");
  ASSERT_TRUE(waitForMain());
  // The restarted main program must not hand over to the launcher again.
  EXPECT_FALSE(waitUntil([&] { return runningMains().empty(); }, std::chrono::seconds(2)));
  EXPECT_EQ(readText(home_ / "kzu"), oldBytes);
  EXPECT_EQ(ini("App", "version"), "1.6");
  // A package that failed its check is gone: no later start tries it again.
  EXPECT_FALSE(fs::exists(home_ / "update" / "kzu.version"));
  EXPECT_FALSE(fs::exists(home_ / "update" / "kzu"));
  stopMain();
}

TEST_F(Startup, LauncherWithSameVersionClearsPending) {
  install("1.7");
  makeUpdatePackage("1.7");
  EXPECT_TRUE(kzu::app::iniWrite(home_ / "update.ini", "Update", "pending", "true"));
  auto r = run(home_ / "update" / "kzu");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("进入启动器模式"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("版本相同或更低，无需更新"), std::string::npos) << r.output;
  EXPECT_EQ(ini("Update", "pending"), "");
  ASSERT_TRUE(waitForMain());
  stopMain();
}

TEST_F(Startup, LauncherLeavesWhileMainRuns) {
  install("1.6");
  makeUpdatePackage("1.7");
  EXPECT_TRUE(kzu::app::iniWrite(home_ / "update.ini", "Update", "pending", ""));
  std::string oldBytes = readText(home_ / "kzu");
  // Start the main program with update detection already consumed: write the
  // version the package has, so it runs without handing over.
  EXPECT_TRUE(kzu::app::iniWrite(home_ / "update.ini", "App", "version", "1.7"));
  startBackground(home_ / "kzu");
  ASSERT_TRUE(waitForMain());
  EXPECT_TRUE(kzu::app::iniWrite(home_ / "update.ini", "App", "version", "1.6"));
  auto r = run(home_ / "update" / "kzu");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("主进程正在运行，退出启动器"), std::string::npos) << r.output;
  EXPECT_EQ(readText(home_ / "kzu"), oldBytes);
  stopMain();
}

TEST_F(Startup, LaunchRecordsSeeRestartsAndReplacedPrograms) {
  install();
  auto firstLaunch = [&] {
    startBackground(home_ / "kzu");
    EXPECT_TRUE(waitForMain());
    std::string marker = readText(runningMains().at(0));
    stopMain();
    return marker;
  };
  EXPECT_EQ(firstLaunch(), "first_launch=1\n");
  EXPECT_EQ(firstLaunch(), "first_launch=0\n");
  // A replaced program has a new last-write time.
  fs::last_write_time(home_ / "kzu", fs::last_write_time(home_ / "kzu") - std::chrono::hours(1));
  EXPECT_EQ(firstLaunch(), "first_launch=1\n");
  EXPECT_EQ(ini("Launch", "last_version"), "1.6");
  EXPECT_EQ(ini("Launch", "timestamp").size(), 15u);
}

TEST_F(Startup, RunFromAnUpdateFolderOfOtherCaseInstallsOver) {
  // An older box in place: the copy is newer, so it goes in.
  install("1.0");
  fs::create_directories(home_ / "Update");
  fs::copy_file(testMain(), home_ / "Update" / "kzu");
  auto r = run(home_ / "Update" / "kzu");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("当前不在主目录或更新目录中，执行安装/覆盖更新"), std::string::npos) << r.output;
  ASSERT_TRUE(waitForMain());
  EXPECT_TRUE(waitUntil([&] { return ini("App", "version") == "1.6"; }));
  stopMain();
}

TEST_F(Startup, UnusableMainFolderEndsWithAClearLine) {
  // A main folder path that cannot be a folder, for root and for everyone else.
  kzu::test::writeText(box_ / "file", "");
  env_["KZU_HOME"] = (box_ / "file" / "home").string();
  fs::create_directories(box_ / "dl");
  fs::copy_file(testMain(), box_ / "dl" / "kzu");
  auto r = run(box_ / "dl" / "kzu");
  // The log cannot create its folder either: a clear line on standard error,
  // a switched-off log, and a clean end with nothing installed.
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("UpdateManager 初始化失败: "), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(box_ / "file" / "home" / "kzu"));
}

TEST_F(Startup, BoxesWithDifferentMainFoldersRunSideBySide) {
  install();
  const fs::path other = box_ / "另一个 盒子";
  fs::create_directories(other);
  fs::copy_file(testMain(), other / "kzu");
  EXPECT_TRUE(kzu::app::iniWrite(other / "update.ini", "App", "version", "1.6"));
  // Same user, same runtime folder, same program name.
  startBackground(home_ / "kzu");
  startBackground(other / "kzu", {{"KZU_HOME", other.string()}});
  ASSERT_TRUE(waitForMain());
  EXPECT_TRUE(waitUntil([&] { return runningMains(other).size() == 1; }, std::chrono::seconds(20)));
  // The lock lives in the main folder, not under a fixed name in a shared folder.
  EXPECT_TRUE(fs::exists(home_ / ".UpdateManager_kzu.lock"));
  kzu::test::writeText(other / "exit", "");
  EXPECT_TRUE(waitUntil([&] { return runningMains(other).empty(); }));
  stopMain();
}

TEST_F(Startup, LockThatCannotBeCreatedIsAnErrorNotASecondInstance) {
  install();
  // Something that is not a lock file stands where the lock belongs, and the
  // runtime folder does not exist.
  fs::create_directories(home_ / ".UpdateManager_kzu.lock");
  env_["XDG_RUNTIME_DIR"] = (box_ / "no-such-folder").string();
  env_.erase("KZU_UPDATE_LOG");  // the error must show without the log
  auto r = run(home_ / "kzu");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("无法创建单实例锁"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("程序已在运行中"), std::string::npos) << r.output;
  EXPECT_TRUE(runningMains().empty());
}

TEST_F(Startup, OutOfRangeInstallerPidIsNotWaitedFor) {
  install();
  fs::path installer = box_ / "kzu-installer";
  kzu::test::writeText(installer, "installer");
  EXPECT_TRUE(kzu::app::iniWrite(home_ / "update.ini", "Cleanup", "pending_delete", installer.string()));
  // Read with wrap-around this would be process 1, which never ends.
  EXPECT_TRUE(kzu::app::iniWrite(home_ / "update.ini", "Cleanup", "installer_pid", "4294967297"));
  startBackground(home_ / "kzu");
  ASSERT_TRUE(waitForMain());
  EXPECT_FALSE(fs::exists(installer));
  std::string log;
  for (const auto& e : fs::directory_iterator(home_))
    if (e.path().filename().string().rfind("update_log_", 0) == 0) log += readText(e.path());
  EXPECT_EQ(log.find("(PID: 1)"), std::string::npos) << log;
  EXPECT_EQ(ini("Cleanup", "installer_pid"), "");
  stopMain();
}

TEST_F(Startup, InstallerThatIsNotOursIsNeverDeleted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file owned by another user";
  fs::create_directories(box_ / "系统");
  fs::path shared = box_ / "系统" / "kzu";
  fs::copy_file(testMain(), shared);
  ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
  // A box run from a copy that is not ours installs and leaves the copy alone.
  auto r = run(shared);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  ASSERT_TRUE(waitForMain());
  EXPECT_EQ(ini("Cleanup", "pending_delete"), "");
  stopMain();
  EXPECT_TRUE(fs::exists(shared));

  // A record naming such a file (written by an older box, or by hand) is
  // dropped without deleting it.
  EXPECT_TRUE(kzu::app::iniWrite(home_ / "update.ini", "Cleanup", "pending_delete", shared.string()));
  startBackground(home_ / "kzu");
  ASSERT_TRUE(waitForMain());
  EXPECT_TRUE(waitUntil([&] { return ini("Cleanup", "pending_delete").empty(); }));
  stopMain();
  EXPECT_TRUE(fs::exists(shared));
}

// A copy outside the main folder (a download, a system-wide copy from a
// package that every menu start runs) against what the main folder holds.
TEST_F(Startup, CopyFromElsewhereNeverPutsAnOlderProgramBack) {
  struct Case {
    const char* installed;  // [App] version of the main folder
    bool replaced;          // whether the main folder's program becomes the copy
  };
  const Case cases[] = {{"1.6", false}, {"99.0", false}, {"1.6.0", false}, {"1.0", true}, {"1.5.9", true}};
  fs::create_directories(box_ / "pkg" / "usr" / "bin");
  const fs::path copy = box_ / "pkg" / "usr" / "bin" / "kzu";
  fs::copy_file(testMain(), copy);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed);
    fs::remove_all(home_);
    install(c.installed);
    std::ofstream(home_ / "kzu", std::ios::app | std::ios::binary) << "the player's own program";
    const std::string ownBytes = readText(home_ / "kzu");
    int pid = startBackground(copy, {}, {"--some-argument", "值 with blanks"});
    ASSERT_TRUE(waitForMain());
    const fs::path marker = runningMains()[0];
    if (!c.replaced) {
      // The copy became the main folder's program in place: same process,
      // same arguments, nothing copied.
      EXPECT_EQ(marker.filename().string(), "running." + std::to_string(pid));
      std::string cmdline = readText("/proc/" + std::to_string(pid) + "/cmdline");
      EXPECT_EQ(cmdline, (home_ / "kzu").string() + '\0' + "--some-argument" + '\0' + "值 with blanks" + '\0');
      EXPECT_EQ(readText(home_ / "kzu"), ownBytes);
      EXPECT_EQ(ini("App", "version"), c.installed);
    } else {
      // Through the launcher like a downloaded update; the box then runs the new program.
      ASSERT_TRUE(waitUntil([&] { return readText(home_ / "kzu") == readText(copy) && !fs::exists(home_ / "update"); },
                            std::chrono::seconds(30)));
      EXPECT_TRUE(waitForMain());
      EXPECT_EQ(ini("App", "version"), "1.6");
    }
    EXPECT_TRUE(fs::exists(copy)) << "a copy that is not an installer is never deleted";
    EXPECT_EQ(ini("Cleanup", "pending_delete"), "");
    stopMain();
  }
}

TEST_F(Startup, CopyFromElsewhereLeavesANewerWaitingUpdateAlone) {
  install("1.0");
  fs::path waiting = makeUpdatePackage("2.0");
  const std::string waitingBytes = readText(waiting);
  fs::create_directories(box_ / "dl");
  fs::copy_file(testMain(), box_ / "dl" / "kzu");
  startBackground(box_ / "dl" / "kzu");
  // The waiting 2.0 goes in, not the 1.6 copy.
  ASSERT_TRUE(waitUntil([&] { return ini("App", "version") == "2.0" && !fs::exists(home_ / "update"); },
                        std::chrono::seconds(30)));
  EXPECT_EQ(readText(home_ / "kzu"), waitingBytes);
  ASSERT_TRUE(waitForMain());
  stopMain();
}

TEST_F(Startup, VersionAndHelpAnswerWithoutStartingAnything) {
  const fs::path kzu = kzu::test::builtBinary("main/kzu");
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // a line the output must hold
  };
  const Case cases[] = {
      {{"--version"}, "kzu 1.6\n"},
      {{"--help"}, "Main folder: " + home_.string() + "\n"},
      {{"--immediate-update", "--help"}, "Usage: kzu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto r = run(kzu, c.args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
    // No install, no log, no lock: the main folder is not even made.
    EXPECT_FALSE(fs::exists(home_)) << r.output;
  }
  auto r = run(kzu, {"--version"});
  EXPECT_EQ(r.output, "kzu 1.6\n");
}

}  // namespace
