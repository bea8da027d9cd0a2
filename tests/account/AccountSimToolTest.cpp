// kzu-accountsim as the demo runs it: its own certificates, a port file, admin
// calls over HTTPS, and an orderly end.
#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Every call gets -s (no progress output), -S (errors still shown) and -m 10 (a ten-second limit)
// ahead of the caller's arguments, so a stuck server fails a check instead of hanging the test.
kzu::test::RunResult curl(const std::vector<std::string>& args) {
  std::vector<std::string> all{"-s", "-S", "-m", "10"};
  all.insert(all.end(), args.begin(), args.end());
  return kzu::test::runProgram("/usr/bin/curl", all);
}

TEST(AccountSimToolTest, RunsStandaloneWithItsOwnTestCa) {
  kzu::test::Sandbox box("accountsim");
  const auto tool = kzu::test::builtBinary("tools/kzu-accountsim/kzu-accountsim");
  const auto certs = box / "certs";
  const auto portFile = box / "port";
  // --make-certs creates the test CA and server files in certs; a failure shows the tool's output.
  auto made = kzu::test::runProgram(tool, {"--make-certs", certs.string()});
  ASSERT_EQ(made.exitCode, 0) << made.output;

  // The server's port is not fixed: it is read back from the port file. The current process id
  // goes in as --parent-pid.
  auto started = kzu::platform::startProcess(
      tool, {"--cert-dir", certs.string(), "--confirm-after", "0", "--port-file", portFile.string(), "--parent-pid",
             std::to_string(kzu::platform::currentProcessId())});
  ASSERT_TRUE(started.ok);
  // Waits up to 20 s for the port file to be non-empty.
  ASSERT_TRUE(kzu::test::waitUntil([&] { return !kzu::test::readText(portFile).empty(); }, 20s));
  // std::stoi stops at the first non-digit, so a trailing newline in the port file does no harm.
  const std::string base = "https://127.0.0.1:" + std::to_string(std::stoi(kzu::test::readText(portFile)));
  const std::string ca = (certs / "ca.pem").string();

  // -d turns each request into a POST with that body; the reply must match byte for byte,
  // including scene_id 1000.
  auto code = curl({"--cacert", ca, "-d", R"({"hostname":"demo.local"})", base + "/api/index/wxLoginCode"});
  EXPECT_EQ(code.output,
            R"({"code":0,"msg":"ok","data":{"url":"https://demo.local/wx/scan?scene_id=1000","scene_id":1000}})");
  auto waiting = curl({"--cacert", ca, "-d", R"({"scene_id":"1000"})", base + "/api/index/wxLoginCheck"});
  EXPECT_NE(waiting.output.find(R"("status":0)"), std::string::npos) << waiting.output;
  // An empty POST to /admin/confirm moves scene 1000 from status 0 to status 1 between the two
  // checks.
  EXPECT_NE(curl({"--cacert", ca, "-d", "", base + "/admin/confirm"}).output.find("confirmed"), std::string::npos);
  auto confirmed = curl({"--cacert", ca, "-d", R"({"scene_id":"1000"})", base + "/api/index/wxLoginCheck"});
  EXPECT_NE(confirmed.output.find(R"("status":1)"), std::string::npos) << confirmed.output;
  auto records = curl({"--cacert", ca, base + "/admin/records?path=/api/index/wxLoginCheck"});
  // The recorded body shows up as an escaped JSON string inside the records reply.
  EXPECT_NE(records.output.find(R"("body":"{\"scene_id\":\"1000\"}")"), std::string::npos) << records.output;

  // Without the test CA the certificate is refused.
  EXPECT_NE(curl({base + "/api/index/wxLoginCode"}).exitCode, 0);

  // The shutdown reply is not checked; the test only waits for the process to exit.
  curl({"--cacert", ca, "-d", "", base + "/admin/shutdown"});
  EXPECT_TRUE(kzu::platform::waitForProcessExit(started.pid, 10000));
}

}  // namespace
