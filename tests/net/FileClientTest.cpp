// FileClient against kzu-fileserver running as a real process on loopback.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <future>
#include <regex>
#include <set>
#include <thread>

#include "net/FileClient.h"
#include "net/FileRequestCodec.h"
#include "tests/net/FileServerProcess.h"
#include "support/Settings.h"
#include "tests/support/TestSupport.h"
#include "net/sys/SocketOps.h"

using kzu::net::FileClient;
using kzu::test::FileServerProcess;
using kzu::test::Sandbox;
using namespace std::chrono_literals;

namespace {

struct Reply {
  // status starts as Error so that a Reply built without one reads as a failure.
  FileClient::Status status = FileClient::Error;
  std::string text;
  // Set when the callback ran on the thread that called request, which holds only for input that
  // fails at once.
  bool onCallerThread = false;
};

Reply fetch(const std::string& conn, FileClient::Options options = {}, int timeoutSeconds = 5) {
  // An empty key is replaced by the default from a fresh Settings.
  if (options.key.empty()) options.key = kzu::Settings().file_request_key;
  // The promise is shared with the callback, so a callback arriving after fetch has given up still
  // finds it alive.
  auto done = std::make_shared<std::promise<Reply>>();
  auto caller = std::this_thread::get_id();
  std::atomic<int> calls{0};
  FileClient::request(
      conn,
      [done, caller, &calls](FileClient::Status status, const std::string& text) {
        // Only the first call sets the value; a second set_value would throw, and duplicate calls
        // are counted and checked below instead.
        if (++calls == 1) done->set_value(Reply{status, text, std::this_thread::get_id() == caller});
      },
      timeoutSeconds, options);
  auto future = done->get_future();
  // 30 s caps the wait, so a callback that never comes fails this case with an Error reply instead
  // of hanging the test.
  if (future.wait_for(30s) != std::future_status::ready) return Reply{FileClient::Error, "(no callback)"};
  Reply reply = future.get();
  // The short pause gives a duplicate callback a chance to arrive before calls is checked.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls, 1) << conn;  // exactly once
  return reply;
}

class FileClientTest : public ::testing::Test {
 protected:
  // Sandbox gives each test its own home directory; the served root is its files subdirectory.
  Sandbox home{"kzu-net"};
  std::filesystem::path root = home / "files";
  void SetUp() override {
    std::filesystem::create_directories(root / "lists");
    kzu::test::writeText(root / "lists" / "game1.txt", "[Server]\n区服一|127.0.0.1|7000\n");
    kzu::test::writeText(root / "empty.txt", "");
    // secret.txt sits in home, outside root, where the path-escape cases below try to reach it.
    kzu::test::writeText(home / "secret.txt", "outside the root");
  }
};

}  // namespace

TEST_F(FileClientTest, ServesFilesAndReportsMissingOnesAsNotFound) {
  FileServerProcess server(home.path(), root);
  ASSERT_NE(server.port(), 0) << server.log();
  struct Case {
    std::string path;
    FileClient::Status status;
    std::string text;
  };
  // An existing but empty file is reported as NotFound, just like a missing one.
  const Case cases[] = {
      {"lists/game1.txt", FileClient::Success, "[Server]\n区服一|127.0.0.1|7000\n"},
      {"empty.txt", FileClient::NotFound, ""},
      {"missing.txt", FileClient::NotFound, ""},
      {"", FileClient::NotFound, ""},  // no index file configured
      {"../secret.txt", FileClient::NotFound, ""},
      {"lists/../../secret.txt", FileClient::NotFound, ""},
      {"/etc/passwd", FileClient::NotFound, ""},
  };
  for (const auto& c : cases) {
    Reply r = fetch(server.address(c.path));
    EXPECT_EQ(r.status, c.status) << c.path << ": " << r.text;
    EXPECT_EQ(r.text, c.text) << c.path;
    // Even a well-formed request that ends in NotFound calls back from another thread.
    EXPECT_FALSE(r.onCallerThread);
  }
  // Host names are resolved by the client.
  EXPECT_EQ(fetch("localhost:" + std::to_string(server.port()) + "/lists/game1.txt").status, FileClient::Success);
  // The server's log shows that it turned the relative escape down itself.
  EXPECT_NE(server.log().find("path=\"../secret.txt\" -> refused"), std::string::npos) << server.log();
}

TEST_F(FileClientTest, EmptyPathGetsTheIndexFileAndEveryRequestAFreshIv) {
  // --index names the file the server sends for an empty path.
  FileServerProcess server(home.path(), root, {"--index", "lists/game1.txt"});
  ASSERT_NE(server.port(), 0) << server.log();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fetch(server.address()).status, FileClient::Success);
  std::string log = server.log();
  std::set<std::string> ivs;
  // Each request's IV appears in the server log as 32 hex digits, that is 16 bytes.
  std::regex ivLine("iv=([0-9a-f]{32})");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), ivLine); it != std::sregex_iterator(); ++it) {
    ivs.insert((*it)[1]);
  }
  // Five requests giving five distinct IVs shows that no IV is reused from one request to the
  // next.
  EXPECT_EQ(ivs.size(), 5u) << log;
}

TEST_F(FileClientTest, BadConnectionStringsFailAtOnceOnTheCallersThread) {
  // No host, no port, an empty port, a port that is not a number, and a port of 70000, which is
  // above 65535.
  for (const char* conn : {":9000/x", "127.0.0.1", "127.0.0.1:", "127.0.0.1:abc/x", "127.0.0.1:70000"}) {
    Reply r = fetch(conn);
    EXPECT_EQ(r.status, FileClient::Error);
    // The error text quotes the connection string exactly as given.
    EXPECT_EQ(r.text, std::string("invalid connection string: ") + conn);
    EXPECT_TRUE(r.onCallerThread) << conn;
  }
}

TEST_F(FileClientTest, MisbehavingServersGiveErrors) {
  struct Case {
    const char* fault;
    std::string message;
  };
  const Case cases[] = {
      {"close", "empty response"},
      {"short", "decrypt: data too short, no IV"},
      {"misaligned", "decrypt: invalid ciphertext length"},
  };
  for (const auto& c : cases) {
    // --fault makes the server misbehave in the named way; each fault is paired with the error
    // text the client must report for it.
    FileServerProcess server(home.path(), root, {"--fault", c.fault});
    ASSERT_NE(server.port(), 0) << server.log();
    Reply r = fetch(server.address("lists/game1.txt"));
    EXPECT_EQ(r.status, FileClient::Error) << c.fault;
    EXPECT_EQ(r.text, c.message) << c.fault;
  }
}

TEST_F(FileClientTest, ServerThatNeverClosesMeetsTheDeadline) {
  FileServerProcess server(home.path(), root, {"--fault", "hang"});
  ASSERT_NE(server.port(), 0) << server.log();
  FileClient::Options options;
  // The response deadline is far below the 5 s request time-out that fetch passes.
  options.responseDeadline = 300ms;
  auto start = std::chrono::steady_clock::now();
  Reply r = fetch(server.address("lists/game1.txt"), options);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, FileClient::Timeout) << r.text;
  // At least about 300 ms and well under 5 s, so it was the response deadline, not the request
  // time-out, that ended the request.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 5s);
}

TEST_F(FileClientTest, ResponseOverTheCapIsAnError) {
  kzu::test::writeText(root / "big.txt", std::string(256 * 1024, 'b'));
  FileServerProcess server(home.path(), root);
  ASSERT_NE(server.port(), 0) << server.log();
  FileClient::Options options;
  // 64 KiB is a quarter of the 256 KiB file; 300 KiB, set next, leaves room for the response's own
  // bytes on top of the content.
  options.maxResponseSize = 64 * 1024;
  Reply r = fetch(server.address("big.txt"), options);
  EXPECT_EQ(r.status, FileClient::Error);
  EXPECT_EQ(r.text, "response too large");
  options.maxResponseSize = 300 * 1024;
  r = fetch(server.address("big.txt"), options);
  EXPECT_EQ(r.status, FileClient::Success);
  EXPECT_EQ(r.text.size(), 256u * 1024);
}

TEST_F(FileClientTest, ClosedPortIsAConnectionFailure) {
  uint16_t port;
  {
    // The server is started and stopped only to obtain a loopback port that nobody listens on any
    // more.
    FileServerProcess server(home.path(), root);
    port = server.port();
  }
  ASSERT_NE(port, 0);
  Reply r = fetch("127.0.0.1:" + std::to_string(port) + "/x");
  EXPECT_EQ(r.status, FileClient::Error);
  EXPECT_EQ(r.text, "connection failed");
}

TEST_F(FileClientTest, FetchToolUsesTheKeyFromKzuIniAndExitsByStatus) {
  // The server is started after kzu.ini is written, so it runs with the key that file sets.
  kzu::test::writeText(home / "kzu.ini", "[kzu]\nfile_request_key=another key of exactly 32 bytes.\n");
  FileServerProcess server(home.path(), root);
  ASSERT_NE(server.port(), 0) << server.log();
  auto fetchTool = kzu::test::builtBinary("tools/kzu-fetch/kzu-fetch");
  // KZU_HOME points the tool at the same home, and so at the same kzu.ini.
  std::map<std::string, std::string> env{{"KZU_HOME", home.path().string()}};
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string output;
  };
  const Case cases[] = {
      {{"tcp://" + server.address("lists/game1.txt")}, 0, "[Server]\n区服一|127.0.0.1|7000\n"},
      {{server.address("empty.txt")}, 1, "kzu-fetch: file not found\n"},
      {{":1/x"}, 3, "kzu-fetch: error: invalid connection string: :1/x\n"},
      {{}, 64, ""},
  };
  for (const auto& c : cases) {
    auto result = kzu::test::runProgram(fetchTool, c.args, env, 30s);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    // The case with no arguments checks the exit code only.
    if (!c.output.empty()) {
      EXPECT_EQ(result.output, c.output);
    }
  }
  // The box's default key no longer matches this server: it never answers.
  FileClient::Options options;
  // fetch falls back to the key of a default Settings; the short deadline makes the expected
  // time-out come quickly.
  options.responseDeadline = 500ms;
  EXPECT_EQ(fetch(server.address("lists/game1.txt"), options).status, FileClient::Timeout);
}

TEST_F(FileClientTest, ReadingClientGetsTheLargestReplyAndLargerFilesAreNotSent) {
  namespace fr = kzu::net::filerequest;
  // The largest content whose response is exactly the 16 MiB a client takes.
  const size_t largest = fr::kMaxResponseSize - 21;
  ASSERT_EQ(fr::responseSize(largest), fr::kMaxResponseSize);
  std::string content(largest, 'L');
  // Distinct first and last bytes make a reply that is cut short or shifted at either end compare
  // unequal.
  content.front() = '<';
  content.back() = '>';
  kzu::test::writeText(root / "largest.bin", content);
  // One byte more than the largest that fits.
  kzu::test::writeText(root / "over.bin", content + "!");
  FileServerProcess server(home.path(), root);
  ASSERT_NE(server.port(), 0) << server.log();

  // The 10 s time-out leaves time to move 16 MiB.
  Reply r = fetch(server.address("largest.bin"), {}, 10);
  EXPECT_EQ(r.status, FileClient::Success) << r.text.substr(0, 200);
  // EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print 16 MiB of text.
  EXPECT_TRUE(r.text == content);
  r = fetch(server.address("over.bin"), {}, 10);
  EXPECT_EQ(r.status, FileClient::NotFound) << r.text.substr(0, 200);
  EXPECT_NE(server.log().find("path=\"over.bin\" -> too large"), std::string::npos) << server.log();
}

TEST_F(FileClientTest, ReplyThatIsNotTakenWithinTheDrainDeadlineIsDropped) {
  namespace fr = kzu::net::filerequest;
  namespace sys = kzu::net::sys;
  const size_t size = 8 * 1024 * 1024;
  kzu::test::writeText(root / "big.bin", std::string(size, 'b'));
  // --drain-ms-per-mib 0 makes the drain deadline a flat 300 ms whatever the reply's size.
  FileServerProcess server(home.path(), root, {"--drain-ms", "300", "--drain-ms-per-mib", "0"});
  ASSERT_NE(server.port(), 0) << server.log();

  // A client that asks and then reads nothing.
  int error = 0;
  sys::Handle peer = sys::createTcpSocket(&error);
  // On loopback the connect is expected to complete at once, and the ASSERT holds the test to
  // that.
  ASSERT_EQ(sys::startConnect(peer, "127.0.0.1", server.port(), &error), sys::ConnectStart::Connected);
  std::string request = fr::encodeRequest(kzu::Settings().file_request_key, "big.bin");
  // The whole request must go out in one send.
  ASSERT_EQ(sys::sendSome(peer, request.data(), request.size(), &error), long(request.size()));
  // The client reads nothing until the server logs that its reply was not taken in time.
  ASSERT_TRUE(kzu::test::waitUntil([&] { return server.log().find("not taken within 300 ms") != std::string::npos; }))
      << server.log();

  // What the kernels had already taken still arrives, then the end: the rest
  // of the reply was let go.
  timeval tv{10, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::vector<char> buffer(256 * 1024);
  size_t received = 0;
  long n;
  while ((n = sys::recvSome(peer, buffer.data(), buffer.size(), &error)) > 0) received += size_t(n);
  sys::closeHandle(peer);
  EXPECT_EQ(n, 0) << sys::errorText(error);  // an orderly end, not our time-out
  // The client received less than a full response, so the rest of the reply was dropped.
  EXPECT_LT(received, fr::responseSize(size));
}

// Many clients that ask and never read hold no more than the server's total
// cap: past it the oldest waiting reply is dropped; the others still arrive.
TEST_F(FileClientTest, RepliesHeldForSlowReadersHaveATotalCap) {
  namespace fr = kzu::net::filerequest;
  namespace sys = kzu::net::sys;
  const size_t size = 15 * 1024 * 1024;
  kzu::test::writeText(root / "big.bin", std::string(size, 'b'));
  // Each reply is a little over 15 MiB: two, about 30 MiB, fit under the 40 MiB cap, while three,
  // about 45 MiB, do not.
  FileServerProcess server(home.path(), root, {"--max-held-mib", "40"});
  ASSERT_NE(server.port(), 0) << server.log();

  auto countOf = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    // Each search starts one past the last hit, so every occurrence is counted.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // Three clients ask in turn and read nothing: two replies fit, the third
  // pushes the first one out.
  std::vector<sys::Handle> peers;
  for (int i = 0; i < 3; ++i) {
    int error = 0;
    sys::Handle peer = sys::createTcpSocket(&error);
    ASSERT_EQ(sys::startConnect(peer, "127.0.0.1", server.port(), &error), sys::ConnectStart::Connected);
    std::string request = fr::encodeRequest(kzu::Settings().file_request_key, "big.bin");
    ASSERT_EQ(sys::sendSome(peer, request.data(), request.size(), &error), long(request.size()));
    peers.push_back(peer);
    // Waiting for the server's log line for each reply before the next client asks fixes their
    // order, so peers[0] holds the oldest reply.
    ASSERT_TRUE(kzu::test::waitUntil([&] { return countOf(server.log(), " bytes\n") == size_t(i) + 1; }))
        << server.log();
  }
  ASSERT_TRUE(kzu::test::waitUntil([&] { return server.log().find("held for slow readers") != std::string::npos; }))
      << server.log();
  // Exactly one reply was dropped.
  EXPECT_EQ(countOf(server.log(), "held for slow readers"), 1u) << server.log();

  auto readAll = [](sys::Handle peer) {
    timeval tv{20, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<char> buffer(256 * 1024);
    size_t received = 0;
    int error = 0;
    long n;
    while ((n = sys::recvSome(peer, buffer.data(), buffer.size(), &error)) > 0) received += size_t(n);
    sys::closeHandle(peer);
    // SIZE_MAX for a read that failed or timed out makes both the LT and the EQ checks below fail.
    return n == 0 ? received : SIZE_MAX;  // an orderly end, not our time-out
  };
  // The oldest reply arrives only in part; the two later ones arrive whole.
  EXPECT_LT(readAll(peers[0]), fr::responseSize(size));
  EXPECT_EQ(readAll(peers[1]), fr::responseSize(size));
  EXPECT_EQ(readAll(peers[2]), fr::responseSize(size));
}

namespace {

// A name lookup that takes as long as the test wants (20 s at most).
struct SlowResolver {
  std::promise<void> release;
  // A shared_future can be copied into the resolver and waited on there while the test keeps the
  // promise.
  std::shared_future<void> released = release.get_future().share();
  // Shared: the lookup thread may outlive the test's stack.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  FileClient::Options options() {
    FileClient::Options o;
    // The resolver holds copies of calls and released, not this, so a lookup still running after
    // the test ends touches nothing of the SlowResolver.
    o.resolver = [calls = calls, released = released](const std::string&) {
      ++*calls;
      // The wait ends at release or after 20 s; either way the same address comes back, whatever
      // the name.
      released.wait_for(20s);
      return std::string("127.0.0.1");
    };
    return o;
  }
};

}  // namespace

TEST_F(FileClientTest, SlowNameLookupHoldsUpNoOtherRequest) {
  FileServerProcess server(home.path(), root);
  ASSERT_NE(server.port(), 0) << server.log();
  SlowResolver slow;
  auto options = slow.options();
  options.key = kzu::Settings().file_request_key;
  std::atomic<int> slowStatus{-1};
  FileClient::request(
      "slow.test:" + std::to_string(server.port()) + "/lists/game1.txt",
      [&](FileClient::Status status, const std::string&) { slowStatus = status; }, 20, options);
  // The resolver has been entered, so the lookup is now blocked.
  ASSERT_TRUE(kzu::test::waitUntil([&] { return *slow.calls == 1; }));

  // Every I/O thread stays free while the lookup hangs.
  constexpr int kRequests = 16;
  std::atomic<int> succeeded{0};
  // plain has no resolver and the requests use a dotted address, so no lookup stands between them
  // and the server.
  FileClient::Options plain;
  plain.key = options.key;
  for (int i = 0; i < kRequests; ++i) {
    FileClient::request(
        server.address("lists/game1.txt"),
        [&](FileClient::Status status, const std::string&) { succeeded += status == FileClient::Success; }, 5, plain);
  }
  EXPECT_TRUE(kzu::test::waitUntil([&] { return succeeded == kRequests; })) << succeeded;
  // The slow request is still waiting while all 16 others have finished.
  EXPECT_EQ(slowStatus, -1);
  slow.release.set_value();
  EXPECT_TRUE(kzu::test::waitUntil([&] { return slowStatus == FileClient::Success; })) << slowStatus;
}

TEST_F(FileClientTest, NameLookupThatOutlastsTheTimeoutFails) {
  SlowResolver slow;
  auto start = std::chrono::steady_clock::now();
  // The request time-out of 1 s is far shorter than the resolver's 20 s wait.
  Reply r = fetch("slow.test:9/x", slow.options(), 1);
  auto took = std::chrono::steady_clock::now() - start;
  // Releasing the resolver lets the lookup thread return after the test has its reply.
  slow.release.set_value();
  EXPECT_EQ(r.status, FileClient::Error);
  EXPECT_EQ(r.text, "DNS resolve failed: slow.test");
  // About the 1 s request time-out, with a little slack below it, and far under the resolver's 20
  // s.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 5s);
}
