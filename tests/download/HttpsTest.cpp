// Certificates are checked everywhere; the ca_bundle setting (or a request's own
// CA file) adds a CA, here the test CA of an nginx on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "AsyncHttp.h"
#include "DownloadPeers.h"
#include "TestCa.h"
#include "TestSupport.h"

namespace dl {
namespace {

namespace fs = std::filesystem;

TEST(Https, CertificatesAreVerifiedAgainstTheSystemAndTheExtraCa) {
  kzu::test::Sandbox box("kzu-https");
  // This process reads kzu.ini from here (no ca_bundle in it).
  ::setenv("KZU_HOME", (box / "home").c_str(), 1);
  fs::create_directories(box / "home");
  fs::create_directories(box / "www");
  fs::create_directories(box / "tls");
  kzu::sim::ensureCertificates(box / "tls");
  kzu::test::writePatternFile(box / "www" / "c.bin", 300000, 5);
  kzu::test::Nginx nginx(box.path(), box / "www", 0, box / "tls");
  const std::string url = nginx.url("/files/c.bin");

  auto get = [&](bool verify, const std::string& ca) {
    HttpRequestOptions o;
    o.verifyCertificate = verify;
    o.caBundle = ca;
    return AsyncHttp::request({HttpMethod::Get, url, {}, nullptr, {}, o}, {});
  };
  const std::string ca = (box / "tls" / "ca.pem").string();
  EXPECT_EQ(get(true, ca).error, HttpError::Ok);
  EXPECT_EQ(get(true, ca).body.size(), 300000u);
  EXPECT_EQ(get(true, "").error, HttpError::SendFailed);  // unknown CA
  EXPECT_EQ(get(false, "").error, HttpError::Ok);

  // The downloader through kzu-get: kzu.ini of its main folder names the CA.
  const fs::path tool = kzu::test::builtBinary("tools/kzu-get/kzu-get");
  const std::string target = (box / "c.bin").string();
  auto run = [&](const fs::path& home) {
    return kzu::test::runProgram(tool, {"-q", url, target}, {{"KZU_HOME", home.string()}}).exitCode;
  };
  EXPECT_EQ(run(box / "home"), 17);  // NetworkInitFailed: the HEAD is refused
  fs::create_directories(box / "home-ca");
  kzu::test::writeText(box / "home-ca" / "kzu.ini", "ca_bundle=" + ca + "\n");
  EXPECT_EQ(run(box / "home-ca"), 0);
  EXPECT_EQ(kzu::test::sha256OfFile(target), kzu::test::sha256OfFile(box / "www" / "c.bin"));
}

}  // namespace
}  // namespace dl
