// The running box's update against nginx on loopback, in a temp main folder
// whose path has blanks and Chinese.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/DBoxLogic.h"
#include "tests/download/DownloadPeers.h"
#include "tests/support/TestSupport.h"
#include "app/UpdateManager.h"
#include "app/UpdateSignature.h"

namespace fs = std::filesystem;
using kzu::app::DBoxLogic;
using kzu::app::UpdateManager;
using Outcome = DBoxLogic::Outcome;
using namespace std::chrono_literals;

namespace {

class BoxUpdate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static kzu::test::Sandbox box{"kzu-boxupdate"};
    sandbox = &box;
    fs::create_directories(box / "www");
    setenv("KZU_HOME", (box / "主 目录").c_str(), 1);
    keys = *kzu::app::generateEd25519KeyPair();
    nginx = new kzu::test::Nginx(box / "nginx", box / "www", 256 * 1024);
  }
  static void TearDownTestSuite() {
    delete nginx;
    nginx = nullptr;
  }

  void SetUp() override {
    home = *sandbox / "主 目录" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(home);
    kzu::test::writeText(home / "update.ini", "[App]\nversion=1.6\n");
    manager = std::make_unique<UpdateManager>(home, "kzu", "1.6", true);
    logic = std::make_unique<DBoxLogic>(manager.get());
    logic->set_public_key(keys.publicKey);
  }
  void TearDown() override {
    logic.reset();
    manager.reset();
  }

  // A package in the served folder, signed with `privateKey` unless empty.
  std::string servePackage(const std::string& name, const std::string& content, const std::string& privateKey) {
    kzu::test::writeText(*sandbox / "www" / name, content);
    fs::remove(*sandbox / "www" / (name + ".sig"));
    if (!privateKey.empty())
      kzu::test::writeText(*sandbox / "www" / (name + ".sig"), kzu::app::signEd25519(content, privateKey) + "\n");
    return nginx->url("/files/" + name);
  }

  std::string logText() {
    manager->log().flush();
    return kzu::test::readText(manager->log().filePath());
  }
  int gets(const std::string& name) const {
    int n = 0;
    for (const auto& line : nginx->log())
      if (line.method == "GET" && line.uri.find(name) != std::string::npos &&
          line.uri.find(".sig") == std::string::npos)
        ++n;
    return n;
  }
  fs::path target() const { return home / "kzu.temp"; }
  fs::path prepared() const { return home / "update" / "kzu"; }

  static kzu::test::Sandbox* sandbox;
  static kzu::app::Ed25519KeyPair keys;
  static kzu::test::Nginx* nginx;
  fs::path home;
  std::unique_ptr<UpdateManager> manager;
  std::unique_ptr<DBoxLogic> logic;
};

kzu::test::Sandbox* BoxUpdate::sandbox = nullptr;
kzu::app::Ed25519KeyPair BoxUpdate::keys;
kzu::test::Nginx* BoxUpdate::nginx = nullptr;

TEST_F(BoxUpdate, SignedNewerVersionIsPreparedExecutableAndDownloadedOnce) {
  const std::string content = "#!/bin/sh\necho new box 1.7\n";
  const std::string url = servePackage("kzu-1.7", content, keys.privateKey);
  EXPECT_EQ(logic->target_path(), target());
  std::mutex lock;
  std::vector<Outcome> seen;
  logic->set_observer([&](Outcome outcome) {
    std::lock_guard guard(lock);
    seen.push_back(outcome);
  });

  logic->check_updates("1.7", url);
  logic->check_updates("1.7", url);  // a second setup fetch starts nothing more
  EXPECT_TRUE(logic->started());
  logic->wait();

  ASSERT_EQ(logic->outcome(), Outcome::Prepared) << logText();
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(seen,
              (std::vector<Outcome>{Outcome::Downloading, Outcome::Downloaded, Outcome::Verified, Outcome::Prepared}));
  }
  EXPECT_EQ(kzu::test::readText(prepared()), content);
  struct stat st {};
  ASSERT_EQ(stat(prepared().c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u) << "the launcher must be able to start it";
  EXPECT_EQ(kzu::app::readVersionFile(home / "update" / "kzu.version"), "1.7");
  EXPECT_EQ(kzu::app::readVersionHash(home / "update" / "kzu.version"), kzu::app::fileCrc32Hex(prepared()));
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_FALSE(fs::exists(home / "kzu.temp.efdindex"));
  EXPECT_EQ(gets("kzu-1.7"), 1);

  logic->check_updates("1.8", url);  // started stays set for this run
  logic->wait();
  EXPECT_EQ(gets("kzu-1.7"), 1);
}

TEST_F(BoxUpdate, RejectedSignaturesPrepareNothingAndRemoveThePackage) {
  const auto other = *kzu::app::generateEd25519KeyPair();
  struct Case {
    const char* what;
    std::string sigText;  // "-" for no signature file
    std::string key;
    const char* logged;
  };
  const Case cases[] = {
      {"wrong key signed it", "other", keys.publicKey, "signature does not match"},
      {"no signature file", "-", keys.publicKey, "签名文件无法下载"},
      {"malformed signature", "this is not a signature", keys.publicKey, "not Base64 of 64 bytes"},
      {"no key configured", "good", "", "no update_public_key"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    logic->set_public_key(c.key);
    const std::string name = "kzu-bad-" + std::to_string(n++);
    const std::string content = std::string("package ") + c.what;
    std::string url = servePackage(name, content, c.sigText == "other" ? other.privateKey : keys.privateKey);
    if (c.sigText == "-") fs::remove(*sandbox / "www" / (name + ".sig"));
    if (c.sigText != "-" && c.sigText != "other" && c.sigText != "good")
      kzu::test::writeText(*sandbox / "www" / (name + ".sig"), c.sigText);

    logic->check_updates("2.0", url);
    logic->wait();
    EXPECT_EQ(logic->outcome(), Outcome::SignatureRejected);
    EXPECT_FALSE(fs::exists(prepared()));
    EXPECT_FALSE(fs::exists(home / "update" / "kzu.version"));
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_NE(logText().find(c.logged), std::string::npos) << logText();
  }
}

TEST_F(BoxUpdate, SameOrOlderVersionOrNoVersionDownloadsNothing) {
  const std::string url = servePackage("kzu-same", "same", keys.privateKey);
  logic->check_updates("", url);
  logic->check_updates("1.6", url);
  logic->check_updates("1.5.9", url);
  EXPECT_FALSE(logic->started());
  EXPECT_EQ(logic->outcome(), Outcome::Idle);
  EXPECT_NE(logText().find("新版本: 1.6"), std::string::npos);
  EXPECT_EQ(gets("kzu-same"), 0);
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(BoxUpdate, FailedPreparationKeepsTheDownloadedPackage) {
  const std::string url = servePackage("kzu-keep", "keep me", keys.privateKey);
  kzu::test::writeText(home / "update", "a file where the update folder belongs");
  logic->check_updates("1.7", url);
  logic->wait();
  EXPECT_EQ(logic->outcome(), Outcome::PrepareFailed);
  EXPECT_EQ(kzu::test::readText(target()), "keep me");
}

TEST_F(BoxUpdate, ReleasingTheLogicStopsARunningDownloadBeforeTheManagerGoes) {
  // 4 MiB at 256 KiB/s a connection: well over a second of download.
  kzu::test::writePatternFile(*sandbox / "www" / "kzu-big", 4 << 20, 7);
  kzu::test::writeText(*sandbox / "www" / "kzu-big.sig", "unused");
  logic->check_updates("1.7", nginx->url("/slow/kzu-big"));
  ASSERT_TRUE(kzu::test::waitUntil([&] { return nginx->activeConnections() > 0; }, 20s));
  EXPECT_EQ(logic->outcome(), Outcome::Downloading);

  logic.reset();  // returns only once the download has delivered its result
  manager.reset();
  EXPECT_FALSE(fs::exists(prepared()));
  EXPECT_TRUE(nginx->waitIdle());
}

}  // namespace
