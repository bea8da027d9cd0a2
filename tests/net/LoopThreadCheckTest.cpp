// A connection's handlers called off its loop thread stop the process with a
// message naming the handler, instead of racing with the loop.
#include <gtest/gtest.h>

#include "tests/net/Loopback.h"

using kzu::net::TcpConnection;

namespace {

TEST(TcpConnectionDeathTest, HandlersOffTheLoopThreadAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* handler;
    void (*call)(TcpConnection&);
  };
  const Row rows[] = {
      {"onRecvReady", [](TcpConnection& c) { c.onRecvReady(false); }},
      {"onSendReady", [](TcpConnection& c) { c.onSendReady(); }},
      {"onClose", [](TcpConnection& c) { c.onClose(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.handler);
    EXPECT_DEATH(
        {
          kzu::test::Loopback net;
          auto client = net.connect();
          if (client) row.call(*client);
        },
        std::string("TcpConnection::") + row.handler + " called on thread [0-9]+, its loop runs on thread");
  }
}

TEST(TcpConnection, HandlersOnTheLoopThreadPass) {
  // The same calls made where they belong change nothing but the state.
  kzu::test::Loopback net;
  auto client = net.connect();
  ASSERT_TRUE(client);
  std::promise<bool> closed;
  client->getEventLoop()->runInLoop([&] {
    client->onSendReady();
    client->onRecvReady(false);
    client->onClose();
    closed.set_value(client->isClosed());
  });
  EXPECT_TRUE(closed.get_future().get());
}

}  // namespace
