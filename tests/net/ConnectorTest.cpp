// AsyncConnector, the builders and the service's misuse checks, on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "net/Exceptions.h"
#include "tests/net/Loopback.h"
#include "tests/support/TestSupport.h"
#include "support/TimerService.h"
#include "net/sys/SocketOps.h"
#include "net/wrapper/SocketConnectBuilder.h"

using kzu::TimerService;
using kzu::net::AsyncConnector;
using kzu::net::CommonException;
using kzu::net::ConnectException;
using kzu::net::ConnectOption;
using kzu::net::TcpSocket;
using kzu::net::wrapper::SocketConnectBuilder;
using kzu::test::waitUntil;
using namespace std::chrono_literals;
namespace sys = kzu::net::sys;

namespace {

// A loopback port with nobody listening on it (just released).
uint16_t closedPort() {
  int error = 0;
  // Port 0 lets the kernel pick a free port; closing the handle at once leaves a port that, when
  // this returns, has no listener, so a loopback connect to it is refused rather than left
  // waiting.
  sys::Handle h = sys::listenTcp("127.0.0.1", 0, 1, &error);
  uint16_t port = sys::localPort(h);
  sys::closeHandle(h);
  return port;
}

// Outcome of one connect: which callback ran, how often, and when.
struct Outcome {
  // The counters are atomics because the callbacks run on the connector's worker thread while the
  // test thread polls done(); end is not atomic, so it is written and read only under m.
  std::atomic<int> completed{0}, failed{0};
  std::chrono::steady_clock::time_point end;
  std::mutex m;
  // Both callbacks capture this, so the Outcome must outlive every callback; the tests make sure
  // of that by stopping the worker thread, which joins, before any Outcome leaves scope.
  ConnectOption option(const std::string& ip, uint16_t port, std::chrono::milliseconds timeout) {
    ConnectOption o;
    o.ip = ip;
    o.port = port;
    o.timeout = timeout;
    o.completedCallback = [this](TcpSocket::Ptr) { mark(completed); };
    o.failedCallback = [this] { mark(failed); };
    return o;
  }
  void mark(std::atomic<int>& which) {
    {
      std::lock_guard lock(m);
      end = std::chrono::steady_clock::now();
    }
    ++which;
  }
  // True after either callback; the tests check separately that exactly one of the two ran, and
  // only once.
  bool done() const { return completed + failed > 0; }
};

// An exception of type E, or one derived from it, must carry exactly message; returning normally
// records a failure, and any other exception type escapes to gtest, which reports the test as
// failed.
template <typename E, typename F>
void expectThrow(F f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception, wanted: " << message;
  } catch (const E& e) {
    EXPECT_EQ(e.what(), message);
  }
}

}  // namespace

TEST(AsyncConnector, FailsForClosedPortHostNameAndSelfConnect) {
  auto connector = AsyncConnector::Create();
  connector->startWorkerThread();
  uint16_t port = closedPort();
  // The three connects are in flight together on the one worker thread, and each must end with
  // exactly one failed callback.
  Outcome refused, hostName, self;
  connector->asyncConnect(refused.option("127.0.0.1", port, 5s));
  connector->asyncConnect(hostName.option("localhost", port, 5s));  // dotted text only
  // Bound to the port it connects to: Linux completes this as a simultaneous
  // open with itself, which must be refused.
  auto selfOption = self.option("127.0.0.1", closedPort(), 5s);
  // Binding the local side to the target port makes the socket connect to its own address.
  selfOption.localPort = selfOption.port;
  connector->asyncConnect(selfOption);
  // Every outcome is awaited before stopping: stopWorkerThread itself fails whatever is still
  // pending, which would also give failed == 1 and hide a connect that never finished.
  for (auto* o : {&refused, &hostName, &self}) {
    ASSERT_TRUE(waitUntil([&] { return o->done(); }));
  }
  connector->stopWorkerThread();  // joins: no callback can come after this
  // After the join the counts are final, so these checks also prove that no second callback came.
  for (auto* o : {&refused, &hostName, &self}) {
    EXPECT_EQ(o->failed, 1);
    EXPECT_EQ(o->completed, 0);
  }
}

namespace {

// A listener that never accepts, with a backlog of 0, takes one connection;
// after that the kernel drops further SYNs, so connects to it hang until our
// time-out.
struct FullAcceptQueue {
  sys::Handle listener = sys::kInvalidHandle;
  uint16_t port = 0;
  std::vector<sys::Handle> fillers;

  // The listener has a backlog of 0 and is never accepted from; four non-blocking connects are
  // started, and the first one to complete fills the only queue place.
  FullAcceptQueue() {
    int error = 0;
    listener = sys::listenTcp("127.0.0.1", 0, 0, &error);
    // On failure port stays 0 and the tests stop at their ASSERT on listener.
    if (listener == sys::kInvalidHandle) return;
    port = sys::localPort(listener);
    for (int i = 0; i < 4; ++i) {
      sys::Handle h = sys::createTcpSocket(&error);
      sys::setNonBlocking(h);
      sys::startConnect(h, "127.0.0.1", port, &error);
      fillers.push_back(h);
    }
  }
  // The fillers are closed before the listener they are queued on.
  ~FullAcceptQueue() {
    for (auto h : fillers) sys::closeHandle(h);
    if (listener != sys::kInvalidHandle) sys::closeHandle(listener);
  }
  // The first filler is in the queue once its connect has completed.
  bool full() const {
    // A zero time-out makes this a non-blocking check; only the first filler is looked at.
    std::vector<sys::Handle> ready;
    sys::pollWritable({fillers.front()}, 0, ready);
    return !ready.empty();
  }
};

}  // namespace

TEST(AsyncConnector, TimesOutAtItsDeadlineOnTheTimerServiceClock) {
  FullAcceptQueue queue;
  ASSERT_NE(queue.listener, sys::kInvalidHandle);
  // Waiting for a full queue means the connect below can neither complete nor be refused, so only
  // its deadline can end it.
  ASSERT_TRUE(waitUntil([&] { return queue.full(); }));

  auto clock = TimerService::createFake();
  // With the fake clock, time-outs fire only when the test advances it, never on wall time.
  auto connector = AsyncConnector::Create(clock);
  connector->startWorkerThread();
  Outcome late;
  connector->asyncConnect(late.option("127.0.0.1", queue.port, 400ms));
  // The connect is pending once its time-out is on the clock.
  ASSERT_TRUE(waitUntil([&] { return clock->activeCount() == 1 || late.done(); }));
  ASSERT_FALSE(late.done());
  // 399 ms is 1 ms short of the 400 ms deadline; the next 1 ms reaches it exactly.
  clock->advance(399ms);
  EXPECT_EQ(late.failed, 0);  // nothing was due, so nothing was handed over
  clock->advance(1ms);
  // The failed callback runs on the worker thread after advance returns, so it has to be waited
  // for.
  ASSERT_TRUE(waitUntil([&] { return late.done(); }));
  EXPECT_EQ(late.failed, 1);
  EXPECT_EQ(late.completed, 0);

  // Stopping fails what is still pending, once, and ends its time-out.
  Outcome pending;
  // On the fake clock a 60 s deadline never comes due, so only stopping can end this connect.
  connector->asyncConnect(pending.option("127.0.0.1", queue.port, 60s));
  ASSERT_TRUE(waitUntil([&] { return clock->activeCount() == 1; }));
  connector->stopWorkerThread();
  EXPECT_EQ(pending.failed, 1);
  EXPECT_EQ(pending.completed, 0);
  // No timer is left behind for a connect that stopping already ended.
  EXPECT_EQ(clock->activeCount(), 0u);
}

TEST(AsyncConnector, TimesOutOnTheRealClock) {
  FullAcceptQueue queue;
  ASSERT_NE(queue.listener, sys::kInvalidHandle);
  ASSERT_TRUE(waitUntil([&] { return queue.full(); }));
  // No clock is passed, so this connector times out on the real steady clock.
  auto connector = AsyncConnector::Create();
  connector->startWorkerThread();
  Outcome late;
  auto start = std::chrono::steady_clock::now();
  connector->asyncConnect(late.option("127.0.0.1", queue.port, 50ms));
  ASSERT_TRUE(waitUntil([&] { return late.done(); }));
  connector->stopWorkerThread();
  EXPECT_EQ(late.failed, 1);
  EXPECT_EQ(late.completed, 0);
  // end was written on the worker thread under m.
  std::lock_guard lock(late.m);
  EXPECT_GE(late.end - start, 50ms);  // never early; how late depends on the machine's load
}

TEST(AsyncConnector, MisuseThrowsItsMessages) {
  auto connector = AsyncConnector::Create();
  Outcome o;
  // Before startWorkerThread, asyncConnect is refused with the same message as after
  // stopWorkerThread at the end of this test.
  expectThrow<ConnectException>([&] { connector->asyncConnect(o.option("127.0.0.1", 1, 1s)); },
                                "work thread already stop");
  connector->startWorkerThread();
  expectThrow<std::runtime_error>([&] { connector->startWorkerThread(); }, "connect thread already started");
  ConnectOption noCallbacks;
  noCallbacks.ip = "127.0.0.1";
  // noCallbacks has neither a completed nor a failed callback.
  expectThrow<ConnectException>([&] { connector->asyncConnect(noCallbacks); }, "all callback is nullptr");
  // The option has both callbacks, so this call gets past the callback check to the empty-address
  // check.
  expectThrow<ConnectException>([&] { connector->asyncConnect(o.option("", 1, 1s)); }, "addr is empty");
  expectThrow<CommonException>([&] { SocketConnectBuilder().setAddress("127.0.0.1", 1).asyncConnect(); },
                               "connector is nullptr");
  expectThrow<CommonException>([&] { SocketConnectBuilder().setConnector(connector).asyncConnect(); },
                               "address is empty");
  // syncConnect refuses a builder on which a completed or failed callback is already set.
  expectThrow<std::runtime_error>(
      [&] {
        SocketConnectBuilder()
            .setConnector(connector)
            .setAddress("127.0.0.1", 1)
            .setFailedCallback([] {})
            .syncConnect();
      },
      "already setting completed callback or failed callback");
  connector->stopWorkerThread();
  expectThrow<ConnectException>([&] { connector->asyncConnect(o.option("127.0.0.1", 1, 1s)); },
                                "work thread already stop");
}

TEST(SocketConnectBuilder, SyncConnectGivesTheSocketOrNull) {
  kzu::test::Loopback net;
  // addSocketProcessCallback receives the connected socket before syncConnect hands it back.
  auto socket = SocketConnectBuilder()
                    .setConnector(net.connector)
                    .setAddress("127.0.0.1", net.acceptor->port())
                    .setTimeout(2s)
                    .addSocketProcessCallback([](TcpSocket& s) { s.setNodelay(); })
                    .syncConnect();
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->getRemoteIP(), "127.0.0.1");
  // A refused connect makes syncConnect return a null pointer rather than throw, well inside the 2
  // s time-out.
  EXPECT_FALSE(SocketConnectBuilder()
                   .setConnector(net.connector)
                   .setAddress("127.0.0.1", closedPort())
                   .setTimeout(2s)
                   .syncConnect());
}

TEST(IOThreadTcpService, MisuseThrowsItsMessages) {
  auto service = kzu::net::IOThreadTcpService::Create();
  expectThrow<std::runtime_error>([&] { service->startWorkerThread(0); }, "thread num is zero");
  // Each call makes a new socket, so no check below is handed a socket an earlier call already
  // used.
  auto socketFor = [] {
    int error = 0;
    return TcpSocket::Create(sys::createTcpSocket(&error), false);
  };
  kzu::net::ConnectionOption option;
  option.maxRecvBufferSize = 1024;
  // Before startWorkerThread the service has no event loop to put a connection on.
  expectThrow<CommonException>([&] { service->addTcpConnection(socketFor(), option); }, "event loop is null");
  service->startWorkerThread(2);
  expectThrow<std::runtime_error>([&] { service->startWorkerThread(1); }, "worker thread already started");
  auto same = option;
  same.forceSameThreadLoop = true;  // the test thread runs no loop of this service
  expectThrow<CommonException>([&] { service->addTcpConnection(socketFor(), same); }, "event loop is null");
  auto zero = option;
  zero.maxRecvBufferSize = 0;
  // The buffer-size check is reached only once the service has loops to put the connection on.
  expectThrow<CommonException>([&] { service->addTcpConnection(socketFor(), zero); }, "buffer size is zero");
  auto tls = option;
  tls.useTLS = true;
  expectThrow<std::runtime_error>([&] { service->addTcpConnection(socketFor(), tls); }, "not enable ssl");
  service->stopWorkerThread();
  // After stopWorkerThread the service again has no event loop, just as before it was started.
  expectThrow<CommonException>([&] { service->addTcpConnection(socketFor(), option); }, "event loop is null");
}

TEST(ConnectionBuilder, RefusedConnectCallsOnlyTheFailedCallback) {
  kzu::test::Loopback net;
  std::atomic<int> failed{0}, entered{0};
  kzu::net::wrapper::ConnectionBuilder()
      .setService(net.service)
      .setConnector(net.connector)
      .setAddress("127.0.0.1", closedPort())
      .setTimeout(2s)
      .setFailedCallback([&] { ++failed; })
      .addEnterCallback([&](const kzu::net::TcpConnection::Ptr&) { ++entered; })
      .asyncConnect();
  ASSERT_TRUE(waitUntil([&] { return failed == 1; }));
  // Stopping joins the worker thread, so the counts read below can no longer change.
  net.connector->stopWorkerThread();  // joins: no completion can follow
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(entered, 0);
}

TEST(AsyncConnector, LastOwnerMayLetGoInsideItsOwnCallbacks) {
  // A connector dropped in its own failed callback, and a service dropped in
  // the enter callback of one of its connections, must neither hang nor abort.
  auto connector = std::make_shared<AsyncConnector::Ptr>(AsyncConnector::Create());
  (*connector)->startWorkerThread();
  std::atomic<bool> dropped{false};
  ConnectOption option;
  option.ip = "127.0.0.1";
  option.port = closedPort();
  option.failedCallback = [connector, &dropped] {
    connector->reset();
    dropped = true;
  };
  (*connector)->asyncConnect(option);
  // From here the copy inside failedCallback holds the connector's last owner.
  connector.reset();  // the callback now holds the last reference
  // The test only needs to get here without a hang or an abort.
  ASSERT_TRUE(waitUntil([&] { return dropped.load(); }));

  kzu::test::Loopback net;
  // Same arrangement for the service: the enter callback runs on the service's own I/O thread and
  // resets the last owner from there.
  auto service = std::make_shared<kzu::net::IOThreadTcpService::Ptr>(kzu::net::IOThreadTcpService::Create());
  (*service)->startWorkerThread(1);
  std::atomic<bool> entered{false};
  kzu::net::wrapper::ConnectionBuilder()
      .setService(*service)
      .setConnector(net.connector)
      .setAddress("127.0.0.1", net.acceptor->port())
      .addEnterCallback([service, &entered](const kzu::net::TcpConnection::Ptr&) {
        service->reset();
        entered = true;
      })
      .asyncConnect();
  service.reset();
  ASSERT_TRUE(waitUntil([&] { return entered.load(); }));
}
