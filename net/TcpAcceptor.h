// The listening side, for our own servers (the file server, tests, benchmarks):
// a thread with its own loop that accepts connections on one address and hands
// each socket to a callback, usually IOThreadTcpService::addTcpConnection.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/Channel.h"
#include "net/EventLoop.h"
#include "net/TcpSocket.h"
#include "net/base/NonCopyable.h"

namespace kzu::net {

class TcpAcceptor : public base::NonCopyable {
 public:
  using Ptr = std::shared_ptr<TcpAcceptor>;
  using AcceptCallback = std::function<void(TcpSocket::Ptr)>;

  static Ptr Create() { return Ptr(new TcpAcceptor()); }
  ~TcpAcceptor();

  // Listens on ip:port (port 0 picks a free one) and starts accepting; the
  // callback runs on the acceptor thread. Throws CommonException when the
  // address cannot be bound or the acceptor already runs.
  void start(const std::string& ip, uint16_t port, int backlog, AcceptCallback callback);
  void stop();
  uint16_t port() const { return port_; }

 private:
  class AcceptChannel;
  TcpAcceptor();

  std::unique_ptr<AcceptChannel> channel_;
  EventLoop::Ptr loop_;
  std::shared_ptr<std::atomic<bool>> runFlag_;
  std::thread thread_;
  uint16_t port_ = 0;
};

}  // namespace kzu::net
