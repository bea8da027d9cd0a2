// TcpConnection on real loopback sockets: echo across threads, big messages,
// throttling, closing exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "tests/net/Loopback.h"
#include "tests/net/NetLogCapture.h"
#include "tests/support/TestSupport.h"
#include "net/sys/SocketOps.h"

using kzu::base::BasePacketReader;
using kzu::net::TcpConnection;
using kzu::test::Collected;
using kzu::test::Loopback;
using kzu::test::waitUntil;
using namespace std::chrono_literals;

namespace {

// The callback keeps only a weak_ptr, so it does not keep alive the connection that stores it.
// Every unread byte is sent back, and skipAll consumes it so the next call sees only new data.
void echo(const TcpConnection::Ptr& c) {
  std::weak_ptr<TcpConnection> weak = c;
  c->setDataCallback([weak](BasePacketReader& reader) {
    if (auto self = weak.lock()) self->send(std::string(reader.currentBuffer(), reader.getLeft()));
    reader.skipAll();
  });
}

// The seeded std::mt19937 repeats the same bytes for the same seed. Each byte is the low 8 bits of
// one 32-bit draw.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

}  // namespace

TEST(TcpConnection, EchoesSendsFromManyThreadsInOrderPerThread) {
  Loopback net;
  net.onServerEnter = echo;
  Collected got;
  auto client = net.connect(1 << 20, [&](const TcpConnection::Ptr& c) {
    c->setDataCallback([&](BasePacketReader& r) {
      got.add(r.currentBuffer(), r.getLeft());
      r.skipAll();
    });
  });
  ASSERT_TRUE(client);
  EXPECT_EQ(client->getIP(), "127.0.0.1");

  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> senders;
  size_t expected = 0;
  for (int t = 0; t < kThreads; ++t) {
    // The echo returns the same bytes, so the expected total is the summed length of all "<t:i>"
    // tokens.
    for (int i = 0; i < kEach; ++i) expected += ("<" + std::to_string(t) + ":" + std::to_string(i) + ">").size();
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) client->send("<" + std::to_string(t) + ":" + std::to_string(i) + ">");
    });
  }
  for (auto& s : senders) s.join();
  // The failure message shows how far the echo got when the wait gave up.
  ASSERT_TRUE(waitUntil([&] { return got.size() == expected; })) << got.size() << " of " << expected;

  std::vector<int> next(kThreads, 0);
  std::string text = got.take();
  // Bytes from different threads may interleave, but each token must arrive unbroken and in order
  // within its thread. The parse assumes pos sits on a '<', so a token cut by another breaks it.
  for (size_t pos = 0; pos < text.size();) {
    size_t colon = text.find(':', pos), end = text.find('>', pos);
    int t = std::stoi(text.substr(pos + 1, colon - pos - 1));
    int i = std::stoi(text.substr(colon + 1, end - colon - 1));
    // next[t] holds the index expected next from thread t, so any reordering within one thread
    // fails here.
    ASSERT_EQ(i, next[t]++) << "thread " << t;
    pos = end + 1;
  }
}

TEST(TcpConnection, MessageBeyondStagingBufferArrivesWholeAndCompletesOnce) {
  Loopback net;
  Collected got;
  net.onServerEnter = [&](const TcpConnection::Ptr& c) {
    c->setDataCallback([&](BasePacketReader& r) {
      got.add(r.currentBuffer(), r.getLeft());
      r.skipAll();
    });
  };
  auto client = net.connect();
  ASSERT_TRUE(client);
  // One big message between small ones: the small ones share the staging
  // buffer, the big one needs many passes.
  const std::string big = randomBytes(3 * 1024 * 1024 + 123, 7);
  // The big send is counted apart from the small ones, so a completion that fires twice or for the
  // wrong message shows up. The big send also records whether its completion ran on the loop
  // thread.
  std::atomic<int> completions{0}, bigCompletions{0};
  std::atomic<bool> onLoopThread{true};
  client->send("head", [&] { ++completions; });
  client->send(big, [&] {
    ++bigCompletions;
    onLoopThread = onLoopThread && client->getEventLoop()->isInLoopThread();
  });
  client->send("tail", [&] { ++completions; });
  // The expected size is the big message plus 4 bytes each for "head" and "tail".
  ASSERT_TRUE(waitUntil([&] { return got.size() == big.size() + 8; }));
  EXPECT_TRUE(got.take() == "head" + big + "tail");
  // Completions may lag behind the data, so they are waited for separately.
  ASSERT_TRUE(waitUntil([&] { return completions == 2; }));
  EXPECT_EQ(bigCompletions, 1);
  EXPECT_TRUE(onLoopThread);
}

TEST(TcpConnection, ReaderThatConsumesNothingThrottlesThePeerWithoutDropping) {
  Loopback net;
  const std::string payload = randomBytes(200 * 1000, 3);
  net.onServerEnter = [&](const TcpConnection::Ptr& c) { c->send(payload); };

  std::atomic<size_t> largestView{0}, calls{0};
  std::atomic<bool> prefixKept{true};
  // The client may buffer at most 1000 bytes, while the server pushes 200,000.
  auto client = net.connect(1000, [&](const TcpConnection::Ptr& c) {
    c->setDataCallback([&](BasePacketReader& r) {
      // Saves no position: every call sees the same first bytes again.
      ++calls;
      // Because nothing is consumed, each view must still begin with the payload's first bytes, up
      // to 16. A change means bytes were lost or moved.
      if (std::string(r.begin(), std::min<size_t>(r.size(), 16)) != payload.substr(0, std::min<size_t>(r.size(), 16))) {
        prefixKept = false;
      }
      largestView = std::max(largestView.load(), r.size());
    });
  });
  ASSERT_TRUE(client);
  // A view of exactly 1000 bytes means reading stopped at the cap.
  ASSERT_TRUE(waitUntil([&] { return largestView == 1000; }));
  size_t callsSoFar = calls;
  // During this pause the view grows only if the cap fails, and the call count shows whether the
  // callback runs in a tight loop.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(largestView, 1000u);  // throttled at the maximum, nothing more read
  EXPECT_TRUE(prefixKept);
  EXPECT_FALSE(client->isClosed());
  EXPECT_LT(calls - callsSoFar, 100u);  // looks again now and then, does not spin

  // Once the reader consumes, everything arrives.
  Collected got;
  // The callback is replaced from the test thread while the connection is throttled. Consuming
  // lets the rest flow, and the full match proves nothing was dropped meanwhile.
  client->setDataCallback([&](BasePacketReader& r) {
    got.add(r.currentBuffer(), r.getLeft());
    r.skipAll();
  });
  ASSERT_TRUE(waitUntil([&] { return got.size() == payload.size(); }));
  EXPECT_TRUE(got.take() == payload);
}

TEST(TcpConnection, DisconnectCallbackRunsOnceOnEitherSide) {
  Loopback net;
  std::atomic<int> serverDisconnects{0}, clientDisconnects{0};
  net.onServerEnter = [&](const TcpConnection::Ptr& c) {
    c->setDisConnectCallback([&](const TcpConnection::Ptr&) { ++serverDisconnects; });
  };
  auto client = net.connect(1 << 20, [&](const TcpConnection::Ptr& c) {
    c->setDisConnectCallback([&](const TcpConnection::Ptr& conn) {
      EXPECT_TRUE(conn->isClosed());
      ++clientDisconnects;
    });
  });
  ASSERT_TRUE(client);
  // Two disconnect requests in a row must still give one disconnect callback per side. The
  // client's callback also checks that the connection already counts as closed.
  client->postDisConnect();
  client->postDisConnect();
  ASSERT_TRUE(waitUntil([&] { return clientDisconnects == 1 && serverDisconnects == 1; }));
  client->postDisConnect();  // already closed: nothing
  client->send("after close");
  // Gives any stray callback from these late calls time to be counted before the checks.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(clientDisconnects, 1);
  EXPECT_EQ(serverDisconnects, 1);
  EXPECT_TRUE(client->isClosed());
}

TEST(TcpConnection, PeerCloseReachesTheOtherSideOnceEvenWhileHeld) {
  Loopback net;
  TcpConnection::Ptr server;
  std::mutex m;
  // The callback runs on the server's loop thread while the test thread reads server, so the mutex
  // guards the pointer.
  net.onServerEnter = [&](const TcpConnection::Ptr& c) {
    std::lock_guard lock(m);
    server = c;  // held from outside: the close must still reach the client
  };
  std::atomic<int> clientDisconnects{0};
  auto client = net.connect(1 << 20, [&](const TcpConnection::Ptr& c) {
    c->setDisConnectCallback([&](const TcpConnection::Ptr&) { ++clientDisconnects; });
  });
  ASSERT_TRUE(client);
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(m);
    return server != nullptr;
  }));
  {
    std::lock_guard lock(m);
    // A close started by the server must reach the client even though the test still holds the
    // server connection.
    server->postDisConnect();
  }
  ASSERT_TRUE(waitUntil([&] { return clientDisconnects == 1; }));
  // The pause lets a duplicate disconnect show up before the count is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(clientDisconnects, 1);
}

TEST(TcpConnection, RepliesLeaveWhileAFastPeerKeepsSending) {
  // The peer writes 8 MiB without reading. Replies the data callback queues
  // must start leaving before the whole stream has been read, not only when
  // the peer pauses.
  constexpr size_t kTotal = 8 * 1024 * 1024;
  Loopback net;
  std::atomic<size_t> sentBeforeEnd{0};
  net.onServerEnter = [&](const TcpConnection::Ptr& c) {
    // The counters live in shared_ptrs, so the lambda, which copies by value, updates the same
    // ones on every call.
    auto received = std::make_shared<size_t>(0);
    auto queued = std::make_shared<size_t>(0);
    std::weak_ptr<TcpConnection> weak = c;
    c->setDataCallback([=, &sentBeforeEnd](BasePacketReader& r) {
      auto self = weak.lock();
      if (!self) return;
      // Queued bytes minus still-pending bytes gives bytes already handed off. For example, 1 MiB
      // queued with 256 KiB pending means 768 KiB sent. The value is kept only while received is
      // below kTotal.
      size_t sent = *queued - self->pendingSendSize();
      if (*received < kTotal && sent > sentBeforeEnd) sentBeforeEnd = sent;
      *received += r.getLeft();
      *queued += r.getLeft();
      self->send(std::string(r.currentBuffer(), r.getLeft()));
      r.skipAll();
    });
  };
  namespace sys = kzu::net::sys;
  int error = 0;
  sys::Handle peer = sys::createTcpSocket(&error);
  // A blocking connect to the listening acceptor completes at once, so Connected is expected.
  ASSERT_EQ(sys::startConnect(peer, "127.0.0.1", net.acceptor->port(), &error), sys::ConnectStart::Connected);
  std::thread writer([peer] {
    std::string chunk(64 * 1024, 'w');
    int e = 0;
    for (size_t sent = 0; sent < kTotal;) {
      long n = sys::sendSome(peer, chunk.data(), std::min(chunk.size(), kTotal - sent), &e);
      if (n <= 0) return;
      sent += size_t(n);
    }
  });
  // The writer is joined before any echo is read, so the server must keep reading while its
  // replies pile up unread at the peer.
  writer.join();
  std::vector<char> buffer(256 * 1024);
  size_t echoed = 0;
  while (echoed < kTotal) {
    long n = sys::recvSome(peer, buffer.data(), buffer.size(), &error);
    // A zero or negative return ends reading, and the count check below reports the shortfall.
    if (n <= 0) break;
    echoed += size_t(n);
  }
  sys::closeHandle(peer);
  EXPECT_EQ(echoed, kTotal);
  EXPECT_GT(sentBeforeEnd, 0u);
}

TEST(TcpConnection, CallbacksThatThrowLeaveTheConnectionWorking) {
  // Declared before the Loopback, so it is destroyed after it and keeps collecting during
  // teardown.
  kzu::test::NetLogCapture log;
  Loopback net;
  Collected atServer;
  std::atomic<int> serverDisconnects{0};
  TcpConnection::Ptr server;
  std::mutex m;
  net.onServerEnter = [&](const TcpConnection::Ptr& c) {
    {
      std::lock_guard lock(m);
      server = c;
    }
    c->setDataCallback([&](BasePacketReader& r) {
      atServer.add(r.currentBuffer(), r.getLeft());
      r.skipAll();
    });
    c->setDisConnectCallback([&](const TcpConnection::Ptr&) { ++serverDisconnects; });
  };
  Collected atClient;
  std::atomic<int> dataCalls{0};
  auto client = net.connect(1 << 20, [&](const TcpConnection::Ptr& c) {
    c->setDataCallback([&](BasePacketReader& r) {
      atClient.add(r.currentBuffer(), r.getLeft());
      r.skipAll();
      // Throws only on the first call, after skipAll, so later data shows whether consumed bytes
      // stay consumed.
      if (++dataCalls == 1) throw std::runtime_error("data callback failed");
    });
    // Throws on every disconnect; the later checks require the connection to leave its loop
    // anyway.
    c->setDisConnectCallback([](const TcpConnection::Ptr&) { throw std::runtime_error("disconnect failed"); });
  });
  ASSERT_TRUE(client);
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(m);
    return server != nullptr;
  }));

  // An after-loop functor that throws ahead of the flush the send schedules.
  std::atomic<int> completions{0};
  // All three calls run in one turn on the loop thread, so the throwing after-loop functor is
  // registered before the flush the sends schedule.
  client->getEventLoop()->runInLoop([&] {
    client->getEventLoop()->runAfterLoop([] { throw std::runtime_error("after-loop failed"); });
    // The first completion throws; the second must still run, as checked below.
    client->send("first", [] { throw std::runtime_error("completion failed"); });
    client->send("+", [&] { ++completions; });
  });
  // take() copies without clearing, so each wait compares everything received so far.
  ASSERT_TRUE(waitUntil([&] { return atServer.take() == "first+"; })) << atServer.take();
  EXPECT_EQ(completions, 1);
  // A send from the test thread after all the exceptions shows that sending still works.
  client->send("second");
  ASSERT_TRUE(waitUntil([&] { return atServer.take() == "first+second"; })) << atServer.take();

  // What a throwing data callback consumed stays consumed.
  {
    std::lock_guard lock(m);
    server->send("ping");
  }
  // Waiting for the first data call before sending "pong" lets the throwing call handle "ping".
  // Getting "pingpong" with no second "ping" means consumed bytes were not offered again.
  ASSERT_TRUE(waitUntil([&] { return dataCalls >= 1; }));
  {
    std::lock_guard lock(m);
    server->send("pong");
  }
  ASSERT_TRUE(waitUntil([&] { return atClient.size() >= 8; }));
  EXPECT_EQ(atClient.take(), "pingpong");

  // A throwing disconnect callback still lets the connection go.
  client->postDisConnect();
  ASSERT_TRUE(waitUntil([&] { return serverDisconnects == 1; }));
  std::promise<size_t> count;
  // connectionCount is read on the loop thread. Zero means the client left its loop despite the
  // throwing disconnect callback.
  client->getEventLoop()->runInLoop([&] { count.set_value(client->getEventLoop()->connectionCount()); });
  EXPECT_EQ(count.get_future().get(), 0u);
  // Each failure must be logged exactly once, neither swallowed nor repeated.
  for (const char* what : {"after-loop failed", "completion failed", "data callback failed", "disconnect failed"}) {
    EXPECT_EQ(log.count(what), 1u) << what << "\n" << log.all();
  }
}

TEST(TcpConnection, SendQueueToAPeerThatNeverReadsIsCappedAndTheConnectionCloses) {
  namespace sys = kzu::net::sys;
  // A gate-like flood: every 24-byte packet asks for a 24-byte reply; and a
  // sender that keeps pushing 1 MiB messages. The peer reads nothing.
  struct Case {
    const char* name;
    bool flood;
  };
  // In the first case the peer floods 24-byte requests that are echoed back. In the second the
  // server pushes 1 MiB messages. In both the peer never reads, so the server's send queue only
  // grows until the cap closes the connection.
  for (const Case c : {Case{"flood of small requests", true}, Case{"large pushes", false}}) {
    SCOPED_TRACE(c.name);
    kzu::test::NetLogCapture log;
    Loopback net;
    std::atomic<int> disconnects{0};
    std::atomic<size_t> largestQueue{0};
    TcpConnection::Ptr server;
    std::mutex m;
    net.onServerEnter = [&](const TcpConnection::Ptr& conn) {
      {
        std::lock_guard lock(m);
        server = conn;
      }
      std::weak_ptr<TcpConnection> weak = conn;
      conn->setDataCallback([&, weak](BasePacketReader& r) {
        auto self = weak.lock();
        // Each full 24-byte packet is answered, then addPos and savePos commit it. A partial
        // packet stays unread for the next call, and largestQueue keeps the peak queue size after
        // each send.
        while (self && r.getLeft() >= 24) {
          self->send(std::string(r.currentBuffer(), 24));
          r.addPos(24);
          r.savePos();
          largestQueue = std::max(largestQueue.load(), self->pendingSendSize());
        }
      });
      conn->setDisConnectCallback([&](const TcpConnection::Ptr&) { ++disconnects; });
    };
    int error = 0;
    sys::Handle peer = sys::createTcpSocket(&error);
    ASSERT_EQ(sys::startConnect(peer, "127.0.0.1", net.acceptor->port(), &error), sys::ConnectStart::Connected);
    ASSERT_TRUE(waitUntil([&] {
      std::lock_guard lock(m);
      return server != nullptr;
    }));

    if (c.flood) {
      std::string packets(64 * 1024, 'q');  // many 24-byte packets per write
      size_t written = 0;
      // Writing stops at the disconnect, at a failed write, or after 64 MiB.
      while (disconnects == 0 && written < (size_t(64) << 20)) {
        // Writes are cut to a multiple of 24: 65536 % 24 is 16, so each write carries 65520 bytes,
        // or 2730 packets.
        long n = sys::sendSome(peer, packets.data(), packets.size() - packets.size() % 24, &error);
        if (n <= 0) break;
        written += size_t(n);
      }
    } else {
      const std::string mib(1 << 20, 'm');
      // Up to 96 MiB in total. The mutex is held because server is assigned on the loop thread.
      for (int i = 0; i < 96 && disconnects == 0; ++i) {
        std::lock_guard lock(m);
        server->send(mib);
        if (i % 8 == 7) std::this_thread::sleep_for(1ms);  // lets the loop flush what the kernel takes
      }
    }
    ASSERT_TRUE(waitUntil([&] { return disconnects == 1; })) << log.all();
    // The queue must never pass the cap, and exactly one log line names the send queue.
    EXPECT_LE(largestQueue.load(), TcpConnection::kMaxSendQueueBytes);
    EXPECT_EQ(log.count("send queue"), 1u) << log.all();
    sys::closeHandle(peer);
  }
}

TEST(TcpService, StopAnswersConnectionsStillQueuedWithTheirFailedCallback) {
  namespace sys = kzu::net::sys;
  int error = 0;
  // A raw listener and a blocking client socket. The connect completes against the backlog without
  // any accept.
  sys::Handle listener = sys::listenTcp("127.0.0.1", 0, 16, &error);
  ASSERT_NE(listener, sys::kInvalidHandle);
  sys::Handle client = sys::createTcpSocket(&error);
  ASSERT_EQ(sys::startConnect(client, "127.0.0.1", sys::localPort(listener), &error), sys::ConnectStart::Connected);

  auto service = kzu::net::IOThreadTcpService::Create();
  service->startWorkerThread(1);
  auto loop = service->getRandomEventLoop();
  ASSERT_TRUE(loop);
  // The loop thread waits until the connection is queued behind it, then
  // stops the service: the connection never gets to join the loop.
  std::promise<void> queued;
  // The lambda holds its own shared_future copy to wait on.
  std::shared_future<void> queuedFuture = queued.get_future().share();
  std::atomic<bool> waiting{false};
  // The loop thread blocks here until the connection is queued, then stops the service from inside
  // the loop.
  loop->runInLoop([&, queuedFuture] {
    waiting = true;
    queuedFuture.wait();
    service->stopWorkerThread();
  });
  // Ensures the loop thread is already blocked before the connection is added, so the connection
  // cannot join the loop first.
  ASSERT_TRUE(waitUntil([&] { return waiting.load(); }));
  std::atomic<int> failed{0}, entered{0};
  kzu::net::ConnectionOption option;
  option.maxRecvBufferSize = 4096;
  option.failedCallback = [&] { ++failed; };
  option.enterCallbacks.push_back([&](const TcpConnection::Ptr&) { ++entered; });
  // For a connection the stopped service never ran, failedCallback must fire and the enter
  // callback must not.
  service->addTcpConnection(kzu::net::TcpSocket::Create(client, false), std::move(option));
  queued.set_value();

  EXPECT_TRUE(waitUntil([&] { return failed == 1; }));
  EXPECT_EQ(entered, 0);
  // Drops the test's reference to the loop before the listener is closed.
  loop.reset();
  sys::closeHandle(listener);
}
