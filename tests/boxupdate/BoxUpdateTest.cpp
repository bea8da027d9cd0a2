// The running box's update against nginx on loopback, in a temp main folder
// whose path has blanks and Chinese.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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
  // The sandbox is a function-local static, so it outlives every test in the suite while the
  // static pointer lets tests reach it. Only nginx is torn down after the suite.
  static void SetUpTestSuite() {
    static kzu::test::Sandbox box{"kzu-boxupdate"};
    sandbox = &box;
    fs::create_directories(box / "www");
    setenv("KZU_HOME", (box / "主 目录").c_str(), 1);
    // Every test signs with this one key pair unless a case deliberately uses another. The result
    // is dereferenced without a check, so key generation must succeed.
    keys = *kzu::app::generateEd25519KeyPair();
    nginx = new kzu::test::Nginx(box / "nginx", box / "www", 256 * 1024);
  }
  static void TearDownTestSuite() {
    delete nginx;
    nginx = nullptr;
  }

  // The main folder is named after the running test, so tests never share update folders or logs.
  // update.ini records 1.6, and each offer is compared against it.
  void SetUp() override {
    home = *sandbox / "主 目录" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(home);
    kzu::test::writeText(home / "update.ini", "[App]\nversion=1.6\n");
    manager = std::make_unique<UpdateManager>(home, "kzu", "1.6", true);
    // The logic keeps the raw manager pointer, so the manager must be built first and must outlive
    // the logic.
    logic = std::make_unique<DBoxLogic>(manager.get());
    logic->set_public_key(keys.publicKey);
  }
  // The logic goes before the manager because it holds manager.get(). Resetting the logic also
  // waits for a running download, so the manager is never freed under it.
  void TearDown() override {
    logic.reset();
    manager.reset();
  }

  // A package in the served folder with the release statement of `version`
  // signed by `privateKey` (none when empty).
  std::string servePackage(const std::string& name, const std::string& content, const std::string& privateKey,
                           const std::string& version = "1.7") {
    kzu::test::writeText(*sandbox / "www" / name, content);
    // The old statement is removed first, so an empty privateKey really serves an unsigned package
    // instead of one with a leftover .sig. Removing a missing file is not an error.
    fs::remove(*sandbox / "www" / (name + ".sig"));
    if (!privateKey.empty()) sign(name, privateKey, version);
    return nginx->url("/files/" + name);
  }
  // The statement is taken from the served file's real size and SHA-256, so it matches the bytes.
  // Callers that want a mismatch change fields afterwards.
  static kzu::app::ReleaseStatement statementOf(const std::string& name, const std::string& version) {
    const fs::path file = *sandbox / "www" / name;
    return {version, static_cast<std::int64_t>(fs::file_size(file)), kzu::app::fileSha256Hex(file)};
  }
  static void writeStatement(const std::string& name, const kzu::app::ReleaseStatement& statement,
                             const std::string& privateKey) {
    kzu::test::writeText(*sandbox / "www" / (name + ".sig"), kzu::app::makeReleaseStatement(statement, privateKey));
  }
  static void sign(const std::string& name, const std::string& privateKey, const std::string& version) {
    writeStatement(name, statementOf(name, version), privateKey);
  }

  // Flushing first makes lines written by the download thread visible before the file is read.
  std::string logText() {
    manager->log().flush();
    return kzu::test::readText(manager->log().filePath());
  }
  // Only package fetches count. URIs containing ".sig" are skipped, so fetching the statement
  // alone leaves the count at 0.
  int gets(const std::string& name) const {
    int n = 0;
    for (const auto& line : nginx->log())
      if (line.method == "GET" && line.uri.find(name) != std::string::npos &&
          line.uri.find(".sig") == std::string::npos)
        ++n;
    return n;
  }
  // The package is downloaded to kzu.temp. After verification it is moved to update/kzu, where the
  // next start looks for it.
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

  // The observer order below shows the full path of a good update. There are no retries or
  // rejections in between.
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
  // The version file carries the version and a hash line holding the CRC-32 of the prepared file
  // as it now is.
  EXPECT_EQ(kzu::app::readVersionHash(home / "update" / "kzu.version"), kzu::app::fileCrc32Hex(prepared()));
  // After preparing, neither the temporary download nor its .efdindex resume index may remain.
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_FALSE(fs::exists(home / "kzu.temp.efdindex"));
  EXPECT_EQ(gets("kzu-1.7"), 1);

  // A different version at the same address still fetches nothing, because started was set by the
  // first check. The GET count therefore stays at 1.
  logic->check_updates("1.8", url);  // started stays set for this run
  logic->wait();
  EXPECT_EQ(gets("kzu-1.7"), 1);
}

// Each case spoils a correctly signed 2 MiB package, and every case must end in SignatureRejected.
// A false downloads flag means the refusal must come from the statement alone, before any package
// byte is fetched. Only the hash and size mismatches can be detected while the bytes arrive.
TEST_F(BoxUpdate, ReleasesTheirStatementDoesNotVouchForPrepareNothing) {
  const auto other = *kzu::app::generateEd25519KeyPair();
  // Each case turns the served package `name` (signed as 2.0) into one the box must refuse.
  struct Case {
    const char* what;
    std::function<void(const std::string& name)> spoil;
    std::string offered;  // box_version
    const char* logged;
    bool downloads;  // whether any byte of the package may be fetched
  };
  const Case cases[] = {
      {"another key signed it", [&](const std::string& n) { sign(n, other.privateKey, "2.0"); }, "2.0",
       "signature does not verify", false},
      {"no statement file", [&](const std::string& n) { fs::remove(*sandbox / "www" / (n + ".sig")); }, "2.0",
       "签名文件无法下载", false},
      {"not a statement", [&](const std::string& n) { kzu::test::writeText(*sandbox / "www" / (n + ".sig"), "x"); },
       "2.0", "release statement malformed", false},
      {"the earlier bare signature",
       [&](const std::string& n) {
         kzu::test::writeText(*sandbox / "www" / (n + ".sig"),
                              kzu::app::signEd25519(kzu::test::readText(*sandbox / "www" / n), keys.privateKey));
       },
       "2.0", "bare package signature", false},
      {"an older signed package offered as higher", [&](const std::string& n) { sign(n, keys.privateKey, "1.5"); },
       "99.0", "release statement is for version 1.5, offered 99.0", false},
      {"a statement for another version", [&](const std::string& n) { sign(n, keys.privateKey, "2.1"); }, "2.0",
       "release statement is for version 2.1", false},
      {"a statement for other bytes",
       [&](const std::string& n) {
         auto statement = statementOf(n, "2.0");
         // Both files are 2 << 20 = 2,097,152 bytes but written with different patterns (7 and 3).
         // The signed size still matches, so only the SHA-256 check can refuse the package.
         statement.sha256 = kzu::app::fileSha256Hex(*sandbox / "www" / "kzu-other-bytes");
         writeStatement(n, statement, keys.privateKey);
       },
       "2.0", "SHA-256 differs", true},
      {"a statement larger than the cap",
       [&](const std::string& n) {
         // The statement is signed and correct, and 8192 newlines push it past the statement size
         // cap. The refusal therefore comes from size, not content.
         kzu::test::writeText(
             *sandbox / "www" / (n + ".sig"),
             kzu::app::makeReleaseStatement(statementOf(n, "2.0"), keys.privateKey) + std::string(8192, '\n'));
       },
       "2.0", "release statement too large", false},
      {"a package larger than its statement",
       [&](const std::string& n) {
         auto statement = statementOf(n, "2.0");
         // The real package is 2,097,152 bytes, so the download must stop once more than the
         // signed 1000 bytes arrive. Some bytes are fetched, which is why downloads is true.
         statement.size = 1000;
         writeStatement(n, statement, keys.privateKey);
       },
       "2.0", "larger than its statement's 1000 bytes", true},
      {"a package larger than the cap", [&](const std::string& n) { sign(n, keys.privateKey, "2.0"); }, "2.0",
       "exceeds the cap of 65536", false},
      {"no key configured", [&](const std::string&) { logic->set_public_key(""); }, "2.0", "no update_public_key",
       false},
  };
  // Large enough that the bound is seen while it comes (256 KiB/s a connection).
  kzu::test::writePatternFile(*sandbox / "www" / "kzu-other-bytes", 2 << 20, 3);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh manager, logic and update.ini in the same test-named folder. The
    // checks at the end of the loop prove the previous case left nothing behind.
    TearDown();
    SetUp();
    DBoxLogic::Limits limits;
    // With a single attempt, a refused download ends at once and is not retried.
    limits.attempts = 1;
    // The signed size of 2,097,152 exceeds 65536, so this package is refused before any byte is
    // requested.
    if (std::string(c.what) == "a package larger than the cap") limits.maxBytes = 65536;
    logic->set_limits(limits);
    // A distinct name per case keeps nginx's log counts and served files of earlier cases apart.
    const std::string name = "kzu-bad-" + std::to_string(n++);
    kzu::test::writePatternFile(*sandbox / "www" / name, 2 << 20, 7);
    sign(name, keys.privateKey, "2.0");
    // Spoiling runs after SetUp, so the no-key case clears the key that SetUp had just set.
    c.spoil(name);

    logic->check_updates(c.offered, nginx->url("/slow/" + name));
    logic->wait();
    EXPECT_EQ(logic->outcome(), Outcome::SignatureRejected);
    EXPECT_NE(logText().find(c.logged), std::string::npos) << logText();
    if (!c.downloads) {
      EXPECT_EQ(gets(name), 0);
    }
    // Nothing prepared, nothing left in the main folder, the record unchanged.
    EXPECT_FALSE(fs::exists(prepared()));
    EXPECT_FALSE(fs::exists(home / "update" / "kzu.version"));
    // rfind with position 0 tests for a prefix. Any leftover kzu.temp or kzu.temp.efdindex fails
    // the case.
    for (const auto& entry : fs::directory_iterator(home))
      EXPECT_EQ(entry.path().filename().string().rfind("kzu.temp", 0), std::string::npos) << entry.path();
    EXPECT_EQ(kzu::test::readText(home / "update.ini"), "[App]\nversion=1.6\n");
  }
}

TEST_F(BoxUpdate, SameOrOlderVersionOrNoVersionDownloadsNothing) {
  const std::string url = servePackage("kzu-same", "same", keys.privateKey);
  // An empty offer, the same version and an older one all start nothing. The log still records the
  // comparison.
  logic->check_updates("", url);
  logic->check_updates("1.6", url);
  logic->check_updates("1.5.9", url);
  EXPECT_FALSE(logic->started());
  EXPECT_EQ(logic->outcome(), Outcome::Idle);
  EXPECT_NE(logText().find("新版本: 1.6"), std::string::npos);
  EXPECT_EQ(gets("kzu-same"), 0);
  EXPECT_FALSE(fs::exists(target()));

  // A box started straight in its main folder records no version: the one it
  // was built as (1.6 here) counts, so an older offer is no update.
  kzu::test::writeText(home / "update.ini", "");
  // With update.ini emptied, 1.6 comes from the build version passed to UpdateManager. A
  // pre-release of 0.0.1 is older, and 1.6 is equal.
  logic->check_updates("0.0.1-beta", url);
  logic->check_updates("1.6", url);
  EXPECT_FALSE(logic->started());
  EXPECT_NE(logText().find("本地版本: 1.6"), std::string::npos);
}

TEST_F(BoxUpdate, FailedPreparationKeepsTheDownloadedPackage) {
  const std::string url = servePackage("kzu-keep", "keep me", keys.privateKey);
  // A regular file where the update folder must go makes preparation fail after verification has
  // passed.
  kzu::test::writeText(home / "update", "a file where the update folder belongs");
  logic->check_updates("1.7", url);
  logic->wait();
  EXPECT_EQ(logic->outcome(), Outcome::PrepareFailed);
  EXPECT_EQ(kzu::test::readText(target()), "keep me");
}

TEST_F(BoxUpdate, ReleasingTheLogicStopsARunningDownloadBeforeTheManagerGoes) {
  // 4 MiB at 256 KiB/s a connection: well over a second of download.
  kzu::test::writePatternFile(*sandbox / "www" / "kzu-big", 4 << 20, 7);
  sign("kzu-big", keys.privateKey, "1.7");
  logic->check_updates("1.7", nginx->url("/slow/kzu-big"));
  // An open connection at nginx shows the download is under way before the logic is released.
  ASSERT_TRUE(kzu::test::waitUntil([&] { return nginx->activeConnections() > 0; }, 20s));
  EXPECT_EQ(logic->outcome(), Outcome::Downloading);

  logic.reset();  // returns only once the download has delivered its result
  manager.reset();
  EXPECT_FALSE(fs::exists(prepared()));
  // waitIdle shows the connection was closed, not just left behind when the logic went.
  EXPECT_TRUE(nginx->waitIdle());
}

}  // namespace

namespace {

// The statement must be found both when the package address redirects and when it carries a query
// string. Both forms must reach Prepared with the exact bytes.
TEST_F(BoxUpdate, RedirectedAndQueriedAddressesFindTheirStatement) {
  // /hop/ answers both the package and its statement with a redirect to /slow/...?t=
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {{"redirect", "/hop/kzu-hop"}, {"query string", "/files/kzu-hop?channel=stable&v=1.7"}};
  servePackage("kzu-hop", "#!/bin/sh\necho hop\n", keys.privateKey);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilding per case clears started and the prepared file of the previous address form.
    TearDown();
    SetUp();
    logic->check_updates("1.7", nginx->url(c.path));
    logic->wait();
    EXPECT_EQ(logic->outcome(), Outcome::Prepared) << logText();
    EXPECT_EQ(kzu::test::readText(prepared()), "#!/bin/sh\necho hop\n");
  }
}

TEST_F(BoxUpdate, AnInterruptedDownloadResumesAtTheNextCheck) {
  const int64_t size = 2 << 20;
  kzu::test::writePatternFile(*sandbox / "www" / "kzu-resume", size, 11);
  sign("kzu-resume", keys.privateKey, "1.7");
  const std::string url = nginx->url("/slow/kzu-resume");
  logic->check_updates("1.7", url);
  // The test waits until at least 512 KiB is on disk, so there is something worth resuming.
  ASSERT_TRUE(kzu::test::waitUntil([&] { return logic->downloaded() >= (512 << 10); }, 60s));
  logic.reset();  // the box ends mid-download
  EXPECT_TRUE(fs::exists(home / "kzu.temp.efdindex"));
  // For example, if 600 KiB (614,400 bytes) went out first, the second run must send less than
  // 2,097,152 − 307,200 = 1,789,952 bytes. A full restart would send 2,097,152 and fail.
  const int64_t first = nginx->bytesSent("/slow/kzu-resume");

  logic = std::make_unique<DBoxLogic>(manager.get());
  logic->set_public_key(keys.publicKey);
  logic->check_updates("1.7", url);
  logic->wait();
  ASSERT_EQ(logic->outcome(), Outcome::Prepared) << logText();
  EXPECT_NE(logText().find("继续上次的下载"), std::string::npos);
  EXPECT_EQ(kzu::app::fileSha256Hex(prepared()), kzu::app::fileSha256Hex(*sandbox / "www" / "kzu-resume"));
  // What came before was kept: the second run fetched about the rest only.
  EXPECT_LT(nginx->bytesSent("/slow/kzu-resume") - first, size - first / 2);
}

TEST_F(BoxUpdate, AStalledDownloadIsTriedAgainAfterAGrowingPause) {
  // A deadline no download meets stands for a server that stopped sending.
  kzu::test::writePatternFile(*sandbox / "www" / "kzu-stall", 2 << 20, 5);
  sign("kzu-stall", keys.privateKey, "1.7");
  DBoxLogic::Limits limits;
  limits.stallMs = 1;  // every attempt counts as stalled at once
  limits.firstPauseMs = 100;
  // Three attempts give two pauses: 100 ms, then 200 ms, as the log lines below expect. The third
  // stall ends in DownloadFailed.
  limits.attempts = 3;
  logic->set_limits(limits);
  std::mutex lock;
  std::vector<Outcome> seen;
  logic->set_observer([&](Outcome outcome) {
    std::lock_guard guard(lock);
    seen.push_back(outcome);
  });
  logic->check_updates("1.7", nginx->url("/slow/kzu-stall"));
  logic->wait();
  // Retries are not reported to the observer. Only the first Downloading and the final failure
  // appear.
  EXPECT_EQ(logic->outcome(), Outcome::DownloadFailed);
  const std::string text = logText();
  EXPECT_NE(text.find("下载停滞"), std::string::npos) << text;
  EXPECT_NE(text.find("100 毫秒后重试"), std::string::npos) << text;
  EXPECT_NE(text.find("200 毫秒后重试"), std::string::npos) << text;
  EXPECT_NE(text.find("多次下载失败"), std::string::npos) << text;
  std::lock_guard guard(lock);
  // The update counts as downloading until the last attempt gave up: its page stays.
  EXPECT_EQ(seen, (std::vector<Outcome>{Outcome::Downloading, Outcome::DownloadFailed}));
  EXPECT_FALSE(fs::exists(prepared()));
}

}  // namespace

namespace {

// The operator's tool: what it signs is what the box accepts, and its verify
// tells the mistakes apart.
TEST(KzuSign, SignsAReleaseAsAVersionAndVerifiesIt) {
  kzu::test::Sandbox box("kzu-sign-cli");
  // The real built tool is run as a separate program, so its exit codes and output are what is
  // checked.
  const fs::path tool = kzu::test::builtBinary("tools/kzu-sign/kzu-sign");
  auto run = [&](const std::vector<std::string>& args) { return kzu::test::runProgram(tool, args); };
  const std::string key = (box / "release").string();
  const std::string package = (box / "kzu 包").string();
  ASSERT_EQ(run({"keygen", key}).exitCode, 0);
  kzu::test::writeText(package, "#!/bin/sh\necho 1.7\n");

  // Exit code 2 marks a refused command line: signing without --version.
  EXPECT_EQ(run({"sign", key + ".key", package}).exitCode, 2) << "no release without its version";
  ASSERT_EQ(run({"sign", key + ".key", package, "--version", "1.7"}).exitCode, 0);
  kzu::app::ReleaseStatement statement;
  ASSERT_EQ(kzu::app::verifyReleaseStatement(kzu::test::readText(package + ".sig"), kzu::test::readText(key + ".pub"),
                                             statement),
            kzu::app::StatementCheck::Valid);
  EXPECT_EQ(statement.version, "1.7");
  // "#!/bin/sh\necho 1.7\n" is 9 + 1 + 8 + 1 = 19 bytes.
  EXPECT_EQ(statement.size, 19);
  EXPECT_EQ(statement.sha256, kzu::app::fileSha256Hex(package));

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  };
  // Verify exits 0 and names the version when the package matches. It exits 1 when the named
  // version differs, and sign exits 1 for a version with a blank.
  const Case cases[] = {
      {"as signed", {"verify", key + ".pub", package}, 0, "version 1.7"},
      {"as signed, version named", {"verify", key + ".pub", package, "--version", "1.7"}, 0, "version 1.7"},
      {"another version", {"verify", key + ".pub", package, "--version", "1.8"}, 1, "for version 1.7"},
      {"a bad version", {"sign", key + ".key", package, "--version", "1 7"}, 1, "version holds"},
  };
  for (const Case& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.what << ": " << r.output;
  }
  // "1.8" replaces "1.7" and keeps 19 bytes, so only the SHA-256 comparison can tell the package
  // changed.
  kzu::test::writeText(package, "#!/bin/sh\necho 1.8\n");  // same size, other bytes
  auto r = run({"verify", key + ".pub", package});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("SHA-256 differs"), std::string::npos) << r.output;
}

}  // namespace
