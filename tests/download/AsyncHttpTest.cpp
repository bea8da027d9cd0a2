/*
 * Runs the HTTP layer against a local DlServer that serves a sandbox directory. AsyncHttp::request
 * makes one blocking call. AsyncHttp instances queue requests for worker threads and call back
 * from there. CurlHttpClient fetches file info and byte ranges. One server and sandbox serve the
 * whole suite. HttpSession counters (usersNow, isOpen, openedSoFar) show how many requests hold
 * the shared session, so tests can wait until a request is in flight. SilentPeer accepts
 * connections and never answers, so requests to it hang until aborted.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>

#include "download/AsyncHttp.h"
#include "download/CurlHttpClient.h"
#include "tests/download/DownloadPeers.h"
#include "download/HttpSession.h"
#include "tests/support/TestSupport.h"

namespace dl {
namespace {

using kzu::test::DlServer;
using kzu::test::Sandbox;

// Suite fixture. The suite hooks are static, so the sandbox and server live in static inline
// pointers created once for all tests. The server serves www, where f.bin holds 100000 bytes of
// pattern data.
class HttpAgainstDlServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    box_ = new Sandbox("kzu-http");
    std::filesystem::create_directories(box_->path() / "www");
    kzu::test::writePatternFile(box_->path() / "www" / "f.bin", 100000);
    server_ = new DlServer(box_->path() / "www");
  }
  static void TearDownTestSuite() {
    // The server is deleted before the sandbox, so it stops serving before its directory is
    // removed.
    delete server_;
    delete box_;
  }
  static std::string url(const std::string& path) { return server_->url(path); }

  static inline Sandbox* box_ = nullptr;
  static inline DlServer* server_ = nullptr;
};

// One blocking request with the default header line, returning the whole HttpResult. The other
// HttpRequest fields stay empty.
HttpResult run(HttpMethod method, const std::string& url, const std::string& body = {},
               HttpRequestOptions options = {}) {
  HttpRequest req{method, url, body, nullptr, {}, options};
  return AsyncHttp::request(req, {"User-Agent: Mozilla/5.0 KzuBox/1.0"});
}

// A loopback peer that takes connections (the kernel completes them) and never
// reads or answers: a request to it hangs until someone gives up.
class SilentPeer {
 public:
  // Binding loopback with port 0 lets the kernel pick a free port, which getsockname then reads
  // back. After listen, the kernel completes up to the backlog of connections without any accept
  // call. Any failing step throws, so a test never gets an unusable peer.
  SilentPeer() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on loopback");
    // sin_port is in network byte order and ntohs turns it into a plain number.
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPeer() { ::close(fd_); }
  // Copies are deleted so the one descriptor is closed exactly once, by the destructor.
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hang"; }

 private:
  int fd_;
  int port_ = 0;
};

TEST_F(HttpAgainstDlServer, RequestOutcomes) {
  // Three option sets: a 100-byte body cap, a 1-second receive timeout, and redirects off.
  HttpRequestOptions tiny;
  tiny.maxBodyBytes = 100;
  HttpRequestOptions impatient;
  impatient.receiveTimeoutMs = 1000;
  HttpRequestOptions noFollow;
  noFollow.followRedirects = false;
  struct Case {
    const char* name;
    HttpMethod method;
    std::string url;
    std::string body;
    HttpRequestOptions options;
    HttpError error;
    int status;
    std::string expectBody;  // "*" = don't check
  };
  // /loop redirects forever: five hops are followed, and the sixth 302 is returned as the answer.
  // A 303 turns POST into a GET without a body, while a 307 keeps both. The echo lists method,
  // agent and content type, then the body. A 404 is Ok, since the HTTP status is not an error.
  // Malformed URLs give ConnectFailed with status 0. Over the cap, the result is BodyTooLarge, yet
  // status 200 and the first 100 bytes are kept. A 4-second wait against a 1-second timeout gives
  // Timeout with status 0.
  const std::vector<Case> cases{
      {"relative 302 joins the same host", HttpMethod::Get, url("/rel/a/x"), "", {}, HttpError::Ok, 200, "at b"},
      {"sixth redirect not followed", HttpMethod::Get, url("/loop"), "", {}, HttpError::Ok, 302, "loop"},
      {"redirects off", HttpMethod::Get, url("/rel/a/x"), "", noFollow, HttpError::Ok, 302, ""},
      {"303 after POST becomes GET without body",
       HttpMethod::Post,
       url("/see-other"),
       "x=1",
       {},
       HttpError::Ok,
       200,
       "GET\nMozilla/5.0 KzuBox/1.0\napplication/json;charset=UTF-8\n"},  // same header lines
      {"307 keeps POST and body",
       HttpMethod::Post,
       url("/temp"),
       "x=1",
       {},
       HttpError::Ok,
       200,
       "POST\nMozilla/5.0 KzuBox/1.0\napplication/json;charset=UTF-8\nx=1"},
      {"404 with body is Ok", HttpMethod::Get, url("/notfound"), "", {}, HttpError::Ok, 404, "no such file"},
      {"port 0", HttpMethod::Get, "http://127.0.0.1:0/x", "", {}, HttpError::ConnectFailed, 0, ""},
      {"port 70000", HttpMethod::Get, "http://127.0.0.1:70000/x", "", {}, HttpError::ConnectFailed, 0, ""},
      {"not http", HttpMethod::Get, "ftp://127.0.0.1/x", "", {}, HttpError::ConnectFailed, 0, ""},
      {"empty URL", HttpMethod::Get, "", "", {}, HttpError::ConnectFailed, 0, ""},
      {"body over the cap", HttpMethod::Get, url("/big?n=1000"), "", tiny, HttpError::BodyTooLarge, 200,
       std::string(100, 'x')},
      {"silent server", HttpMethod::Get, url("/slow?ms=4000"), "", impatient, HttpError::Timeout, 0, ""},
      {"dropped mid-body keeps what came",
       HttpMethod::Get,
       url("/drop/f.bin?after=5000"),
       "",
       {},
       HttpError::ReceiveFailed,
       200,
       "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult r = run(c.method, c.url, c.body, c.options);
    EXPECT_EQ(r.error, c.error) << httpErrorName(r.error);
    EXPECT_EQ(r.status, c.status);
    if (c.expectBody != "*") {
      EXPECT_EQ(r.body, c.expectBody);
    }
  }
  // The dropped transfer keeps exactly the 5000 bytes sent before the cut.
  EXPECT_EQ(run(HttpMethod::Get, url("/drop/f.bin?after=5000")).body.size(), 5000u);
}

TEST_F(HttpAgainstDlServer, RefusedConnectionIsASendFailure) {
  // Nothing listens on this port, so the refused connect is reported as SendFailed rather than
  // ConnectFailed.
  kzu::test::UnusedPort unused;
  const HttpResult r = run(HttpMethod::Get, "http://127.0.0.1:" + std::to_string(unused.port()) + "/x");
  EXPECT_EQ(r.error, HttpError::SendFailed);
  EXPECT_EQ(r.status, 0);
}

TEST_F(HttpAgainstDlServer, QueuedCallbacksRunOnWorkersWithHeaders) {
  AsyncHttp http(2);
  // setHeaders replaces the default agent, so the echo shows "Tester/1". The callback runs on a
  // worker, never on the caller, and the promise carries its result back within a 10-second bound.
  http.setHeaders({{"user-agent", "Tester/1"}});
  std::promise<std::string> got;
  const auto caller = std::this_thread::get_id();
  http.postJson(url("/echo"), {{"k", "v"}}, [&](HttpError e, long status, const std::string& body) {
    EXPECT_TRUE(std::this_thread::get_id() != caller);
    got.set_value(std::string(httpErrorName(e)) + " " + std::to_string(status) + " " + body);
  });
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // postJson sends the map as a JSON body with the JSON content type.
  EXPECT_EQ(f.get(), "Ok 200 POST\nTester/1\napplication/json;charset=UTF-8\n{\"k\":\"v\"}");
}

TEST_F(HttpAgainstDlServer, StopDrainsTheQueueAndObjectMayDieInItsCallback) {
  std::atomic<int> done{0};
  {
    AsyncHttp http(1);
    // One worker with five queued requests: stop returns only after all five callbacks have run.
    for (int i = 0; i < 5; ++i) http.get(url("/b"), [&](HttpError, long, const std::string&) { ++done; });
    http.stop();
    EXPECT_EQ(done, 5);
  }
  // The object is deleted from inside its own callback on its worker thread. The test passes when
  // that delete completes.
  auto* http = new AsyncHttp(1);
  std::atomic<bool> deleted{false};
  http->get(url("/b"), [&](HttpError, long, const std::string&) {
    delete http;
    deleted = true;
  });
  EXPECT_TRUE(kzu::test::waitUntil([&] { return deleted.load(); }));
}

TEST_F(HttpAgainstDlServer, ReleaseAbortsRequestsInFlightAndTellsQueuedOnes) {
  std::mutex mutex;
  std::vector<HttpError> told;
  auto cb = [&](HttpError e, long, const std::string&) {
    std::lock_guard lock(mutex);
    told.push_back(e);
  };
  auto toldCount = [&] {
    std::lock_guard lock(mutex);
    return told.size();
  };
  SilentPeer silent;
  const std::string hang = silent.url();
  const int usersBefore = HttpSession::usersNow();
  auto* http = new AsyncHttp(1);
  for (int i = 0; i < 5; ++i) http->get(hang, cb);  // one in flight, four queued
  // usersNow rising by one means the first request is in flight and the other four are still
  // queued.
  ASSERT_TRUE(kzu::test::waitUntil([&] { return HttpSession::usersNow() == usersBefore + 1; }));
  const auto before = std::chrono::steady_clock::now();
  // Deleting aborts the hanging request and every queued one with Aborted, well under 3 seconds,
  // even though the peer never answers.
  delete http;
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  // Every callback ran before the destructor returned.
  ASSERT_EQ(toldCount(), 5u);
  for (HttpError e : told) EXPECT_EQ(e, HttpError::Aborted) << httpErrorName(e);

  // abort() keeps the object usable: later requests start the workers again.
  AsyncHttp again(1);
  again.get(hang, cb);
  ASSERT_TRUE(kzu::test::waitUntil([&] { return HttpSession::usersNow() == usersBefore + 1; }));
  // abort returns only after the in-flight callback ran, bringing the count to 6.
  again.abort();
  EXPECT_EQ(toldCount(), 6u);
  std::promise<std::string> next;
  // After abort, a new request to the real server succeeds on the same object.
  again.get(url("/b"), [&](HttpError e, long status, const std::string& body) {
    next.set_value(std::string(httpErrorName(e)) + " " + std::to_string(status) + " " + body);
  });
  auto f = next.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), "Ok 200 at b");
}

TEST_F(HttpAgainstDlServer, DownloadRequestsNameTheBoxAgent) {
  CurlHttpClient client;
  ASSERT_TRUE(client.openSession(10000, 30000, true));
  std::string body;
  // A whole-file download (0 to -1) of the echo: CurlHttpClient sends "KzuBox/1.0" and an empty
  // content type line.
  ASSERT_TRUE(client.download(
      url("/echo"), 0, -1,
      [&](const char* data, size_t n) {
        body.append(data, n);
        return true;
      },
      nullptr, nullptr));
  EXPECT_EQ(body, "GET\nKzuBox/1.0\n\n");
  // AsyncHttp: the default header line names the browser-like agent; a request
  // without any User-Agent line says "KzuBox/1.0".
  EXPECT_EQ(run(HttpMethod::Get, url("/echo")).body, "GET\nMozilla/5.0 KzuBox/1.0\n\n");
  // With no header lines at all, AsyncHttp falls back to "KzuBox/1.0".
  HttpRequest bare{HttpMethod::Get, url("/echo"), {}, nullptr, {}, {}};
  EXPECT_EQ(AsyncHttp::request(bare, {}).body, "GET\nKzuBox/1.0\n\n");
}

TEST_F(HttpAgainstDlServer, TwoInstancesShareOneSessionClosedWhenBothAreDone) {
  // Before the test no session is open. Two instances, each with one 1.5-second request, give two
  // users of one session, opened only once, and it closes after both are done.
  ASSERT_FALSE(HttpSession::isOpen());
  const auto openedBefore = HttpSession::openedSoFar();
  AsyncHttp a(1), b(1);
  std::atomic<int> done{0};
  auto cb = [&](HttpError, long, const std::string&) { ++done; };
  a.get(url("/slow?ms=1500"), cb);
  b.get(url("/slow?ms=1500"), cb);
  EXPECT_TRUE(kzu::test::waitUntil([] { return HttpSession::usersNow() == 2; }));
  EXPECT_TRUE(HttpSession::isOpen());
  ASSERT_TRUE(kzu::test::waitUntil([&] { return done == 2; }));
  EXPECT_EQ(HttpSession::openedSoFar() - openedBefore, 1);
  EXPECT_TRUE(kzu::test::waitUntil([] { return !HttpSession::isOpen(); }));
}

TEST_F(HttpAgainstDlServer, FileInfoAndRanges) {
  CurlHttpClient client;
  ASSERT_TRUE(client.openSession(5000, 5000, true));
  struct Case {
    const char* path;
    int64_t size;
    bool ranges;
    const char* finalPath;
    int status;
  };
  // A missing length gives size -1 and no range support. Redirects end with finalUrl at the last
  // hop. The 404 reports 12, the length of its "no such file" body.
  const std::vector<Case> cases{
      {"/files/f.bin", 100000, true, "/files/f.bin", 200},
      {"/noranges/f.bin", 100000, false, "/noranges/f.bin", 200},
      {"/nolength/f.bin", -1, false, "/nolength/f.bin", 200},
      {"/redirect/2/f.bin", 100000, true, "/files/f.bin", 200},
      {"/notfound", 12, true, "/notfound", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const FileInfo info = client.getFileInfo(url(c.path), 3);
    EXPECT_EQ(info.size, c.size);
    EXPECT_EQ(info.acceptsRanges, c.ranges);
    EXPECT_EQ(info.finalUrl, url(c.finalPath));
    EXPECT_EQ(info.status, c.status);
  }
  // Five hops exceed the limit of 3, so the status is 0.
  EXPECT_EQ(client.getFileInfo(url("/redirect/5/f.bin"), 3).status, 0);  // out of hops

  const std::string whole = kzu::test::readText(box_->path() / "www" / "f.bin");
  std::string got;
  auto collect = [&](const char* d, size_t n) {
    got.append(d, n);
    return true;
  };
  // The range is inclusive: 10 to 19 yields 10 bytes, equal to substr(10, 10).
  EXPECT_TRUE(client.download(url("/files/f.bin"), 10, 19, collect, nullptr, nullptr));
  EXPECT_EQ(got, whole.substr(10, 10));
  got.clear();
  // A 200 with the whole file for a range after byte 0 must not hand on a byte.
  EXPECT_FALSE(client.download(url("/range200/f.bin"), 10, 19, collect, nullptr, nullptr));
  EXPECT_EQ(client.lastStatus(), 200);
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(client.download(url("/notfound"), 0, -1, collect, nullptr, nullptr));
  EXPECT_EQ(client.lastStatus(), 404);
  EXPECT_TRUE(got.empty());
  std::atomic<bool> stop{true};
  // The stop flag is already set, so the download returns false before delivering any data.
  EXPECT_FALSE(client.download(url("/files/f.bin"), 0, -1, collect, &stop, nullptr));
  EXPECT_TRUE(got.empty());
}

TEST_F(HttpAgainstDlServer, FileInfoFollowsAsManyRedirectsAsAllowed) {
  CurlHttpClient client;
  ASSERT_TRUE(client.openSession(5000, 5000, true));
  struct Case {
    const char* path;
    int maxRedirects;
    int status;  // 0: gave up
  };
  // The limit counts hops: 3 hops pass with limit 3 and 4 do not. Limit 0 allows a direct file but
  // not one redirect, and -1 fails for one redirect as well.
  constexpr Case cases[] = {
      {"/redirect/3/f.bin", 3, 200}, {"/redirect/4/f.bin", 3, 0}, {"/redirect/1/f.bin", 1, 200},
      {"/redirect/1/f.bin", 0, 0},   {"/files/f.bin", 0, 200},    {"/redirect/1/f.bin", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " with " + std::to_string(c.maxRedirects));
    const FileInfo info = client.getFileInfo(url(c.path), c.maxRedirects);
    EXPECT_EQ(info.status, c.status);
    // A found file reports its 100000 bytes; giving up leaves size -1.
    EXPECT_EQ(info.size, c.status ? 100000 : -1);
  }
}

}  // namespace
}  // namespace dl
