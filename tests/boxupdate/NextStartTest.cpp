// A box update prepared by the running box is applied at the next start of the
// program: the test build of kzu (same start-up code) in a temp main folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/DBoxLogic.h"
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
    home_ = box_ / "主 目录" / "kzu游戏盒子";
    fs::create_directories(home_);
    fs::create_directories(box_ / "run");
    fs::create_directories(box_ / "user");
    fs::create_directories(box_ / "www");
    env_ = {"KZU_HOME=" + home_.string(), "XDG_RUNTIME_DIR=" + (box_ / "run").string(),
            "HOME=" + (box_ / "user").string(), "KZU_UPDATE_LOG=1"};
  }
  ~NextStart() override {
    kzu::test::writeText(home_ / "exit", "");
    waitUntil([&] { return runningMains().empty(); }, 10s);
  }

  std::vector<fs::path> runningMains() {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home_, ec))
      if (e.path().filename().string().rfind("running.", 0) == 0) found.push_back(e.path());
    return found;
  }

  kzu::test::Sandbox box_{"kzu-nextstart"};
  fs::path home_;
  std::vector<std::string> env_;
};

TEST_F(NextStart, ADownloadedAndVerifiedUpdateIsAppliedByTheLauncher) {
  const fs::path testMain = kzu::test::builtBinary("app/kzu_testmain");
  fs::copy_file(testMain, home_ / "kzu");
  ASSERT_TRUE(kzu::app::iniWrite(home_ / "update.ini", "App", "version", "1.6"));

  // The package on the server is a plain file (no execute bit), as a download is.
  std::string package = readText(testMain) + "trailing bytes of version 1.7";
  kzu::test::writeText(box_ / "www" / "kzu-1.7", package);
  const auto keys = *kzu::app::generateEd25519KeyPair();
  kzu::test::writeText(box_ / "www" / "kzu-1.7.sig", kzu::app::signEd25519(package, keys.privateKey));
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

}  // namespace
