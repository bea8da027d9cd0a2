// Certificates are checked everywhere; the ca_bundle setting (or a request's own
// CA file) adds a CA, here the test CA of an nginx on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tools/kzu-accountsim/AccountSim.h"
#include "download/AsyncHttp.h"
#include "download/CurlHttpClient.h"
#include "tests/download/DownloadPeers.h"
#include "tools/kzu-accountsim/TestCa.h"
#include "tests/support/TestSupport.h"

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

// The account simulator answers /redirect?to=URL with a 302 to URL and records
// the headers of every service request, so it shows what reached the target.
TEST(Redirects, CredentialsStayWithTheirHostAndHttpsNeverFallsBackToHttp) {
  kzu::test::Sandbox box("kzu-redirect");
  fs::create_directories(box / "www");
  const auto certs = kzu::sim::ensureCertificates(box / "tls");
  kzu::sim::AccountSim sim, other;
  ASSERT_TRUE(sim.start(certs));
  ASSERT_TRUE(other.start(certs));
  kzu::test::DlServer plain(box / "www");
  const std::string path = "/api/index/getUserInfo";
  const std::string port = std::to_string(sim.port());

  HttpRequestOptions o;
  o.caBundle = certs.caCertificate.string();
  auto via = [&](const std::string& to) {
    HttpRequest req{HttpMethod::Get, sim.baseUrl() + "/redirect?to=" + to, {}, nullptr, {{"Token", "t-secret"}}, o};
    return AsyncHttp::request(req, {"Authorization: Bearer d-secret", "Accept: a/b"});
  };
  struct Case {
    const char* name;
    std::string target;
    const kzu::sim::AccountSim* server;
    bool credentialsKept;
  };
  const Case cases[] = {
      {"relative, same host", path, &sim, true},
      {"absolute, same host", "https://127.0.0.1:" + port + path, &sim, true},
      {"another host name", "https://localhost:" + port + path, &sim, false},
      {"another port", other.baseUrl() + path, &other, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult r = via(c.target);
    EXPECT_EQ(r.error, HttpError::Ok) << httpErrorName(r.error);
    const auto seen = c.server->requests(path);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().header("Token"), c.credentialsKept ? "t-secret" : "");
    EXPECT_EQ(seen.back().header("Authorization"), c.credentialsKept ? "Bearer d-secret" : "");
    EXPECT_EQ(seen.back().header("Accept"), "a/b") << "other lines go along";
  }

  // https to http: refused, nothing goes out in the clear.
  const HttpResult down = via(plain.url("/echo"));
  EXPECT_EQ(down.error, HttpError::ConnectFailed) << httpErrorName(down.error);
  EXPECT_EQ(down.status, 302);
  EXPECT_EQ(down.body, "");
  CurlHttpClient client;
  ASSERT_TRUE(client.openSession(10000, 30000, false));
  const FileInfo info = client.getFileInfo(sim.baseUrl() + "/redirect?to=" + plain.url("/echo"), 5);
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.finalUrl.rfind("https://", 0), 0u) << info.finalUrl;
}

// Personal data in a body stays with the origin it was sent to: a redirect of
// a request with a body to another host, port or scheme ends the request
// before anything goes there; one to the same origin is still followed.
TEST(Redirects, ABodyNeverFollowsARedirectToAnotherOrigin) {
  kzu::test::Sandbox box("kzu-redirect-body");
  const auto certs = kzu::sim::ensureCertificates(box / "tls");
  kzu::sim::AccountSim sim, other;
  ASSERT_TRUE(sim.start(certs));
  ASSERT_TRUE(other.start(certs));
  const std::string path = "/api/index/userRealName";
  const std::string body = R"({"name":"张三","idCardNo":"110101199001011234"})";
  const std::string port = std::to_string(sim.port());

  HttpRequestOptions o;
  o.caBundle = certs.caCertificate.string();
  struct Case {
    const char* code;
    std::string target;
    const kzu::sim::AccountSim* server;
    bool followed;
  };
  const Case cases[] = {
      {"302", other.baseUrl() + path, &other, false},
      {"307", other.baseUrl() + path, &other, false},
      {"308", "https://localhost:" + port + path, &sim, false},
      {"303", other.baseUrl() + path, &other, false},
      {"307", path, &sim, true},
      {"302", "https://127.0.0.1:" + port + path, &sim, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " to " + c.target);
    const std::size_t before = c.server->requests(path).size();
    HttpRequest req{
        HttpMethod::Post, sim.baseUrl() + "/redirect?code=" + c.code + "&to=" + c.target, body, nullptr, {}, o};
    const HttpResult r = AsyncHttp::request(req, {});
    const auto seen = c.server->requests(path);
    if (c.followed) {
      EXPECT_EQ(r.error, HttpError::Ok) << httpErrorName(r.error);
      ASSERT_EQ(seen.size(), before + 1);
      EXPECT_EQ(seen.back().body, body);
    } else {
      EXPECT_EQ(r.error, HttpError::ConnectFailed) << httpErrorName(r.error);
      EXPECT_EQ(r.status, std::atoi(c.code));
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(seen.size(), before) << "nothing reaches the other origin";
    }
  }
  // Without a body the same redirect to another origin is followed.
  const HttpResult get = AsyncHttp::request(
      {HttpMethod::Get, sim.baseUrl() + "/redirect?to=" + other.baseUrl() + path, {}, nullptr, {}, o}, {});
  EXPECT_EQ(get.error, HttpError::Ok) << httpErrorName(get.error);
}

}  // namespace
}  // namespace dl
