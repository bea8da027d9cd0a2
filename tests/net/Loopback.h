// A service, a connector and an acceptor on 127.0.0.1, for connection tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>

#include "net/AsyncConnector.h"
#include "net/TcpAcceptor.h"
#include "net/TcpService.h"
#include "net/wrapper/ConnectionBuilder.h"

namespace kzu::test {

struct Loopback {
  net::IOThreadTcpService::Ptr service = net::IOThreadTcpService::Create();
  net::AsyncConnector::Ptr connector = net::AsyncConnector::Create();
  net::TcpAcceptor::Ptr acceptor = net::TcpAcceptor::Create();
  // Runs on the server connection's loop thread once it has joined.
  std::function<void(const net::TcpConnection::Ptr&)> onServerEnter;

  explicit Loopback(int32_t serverMaxRecv = 1 << 20) {
    service->startWorkerThread(2);
    connector->startWorkerThread();
    acceptor->start("127.0.0.1", 0, 128, [this, serverMaxRecv](net::TcpSocket::Ptr socket) {
      net::ConnectionOption option;
      option.maxRecvBufferSize = serverMaxRecv;
      option.enterCallbacks.push_back([this](const net::TcpConnection::Ptr& c) {
        if (onServerEnter) onServerEnter(c);
      });
      service->addTcpConnection(std::move(socket), std::move(option));
    });
  }
  ~Loopback() {
    acceptor->stop();
    connector->stopWorkerThread();
    service->stopWorkerThread();
  }

  // A client connection, after its enter callback ran; `setup` runs inside it.
  net::TcpConnection::Ptr connect(int32_t maxRecv = 1 << 20,
                                  std::function<void(const net::TcpConnection::Ptr&)> setup = {}) {
    auto entered = std::make_shared<std::promise<net::TcpConnection::Ptr>>();
    net::wrapper::ConnectionBuilder()
        .setService(service)
        .setConnector(connector)
        .setAddress("127.0.0.1", acceptor->port())
        .setTimeout(std::chrono::seconds(5))
        .setMaxRecvBufferSize(maxRecv)
        .setFailedCallback([entered] { entered->set_value(nullptr); })
        .addEnterCallback([entered, setup](const net::TcpConnection::Ptr& c) {
          if (setup) setup(c);
          entered->set_value(c);
        })
        .asyncConnect();
    auto future = entered->get_future();
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return nullptr;
    return future.get();
  }
};

// Bytes collected by a data callback on a loop thread, read from the test thread.
struct Collected {
  std::mutex mutex;
  std::string bytes;
  void add(const char* p, size_t n) {
    std::lock_guard lock(mutex);
    bytes.append(p, n);
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return bytes.size();
  }
  std::string take() {
    std::lock_guard lock(mutex);
    return bytes;
  }
};

}  // namespace kzu::test
