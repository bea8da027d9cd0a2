// Chainable set-up of one outgoing connect that yields the bare socket.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "net/AsyncConnector.h"

namespace kzu::net::wrapper {

class SocketConnectBuilder {
 public:
  SocketConnectBuilder& setConnector(AsyncConnector::Ptr connector) {
    connector_ = std::move(connector);
    return *this;
  }
  SocketConnectBuilder& setAddress(std::string ip, uint16_t port) {
    option_.ip = std::move(ip);
    option_.port = port;
    return *this;
  }
  SocketConnectBuilder& setTimeout(std::chrono::milliseconds timeout) {
    option_.timeout = timeout;
    return *this;
  }
  SocketConnectBuilder& setLocalPort(uint16_t port) {
    option_.localPort = port;
    return *this;
  }
  SocketConnectBuilder& addSocketProcessCallback(ConnectOption::ProcessTcpSocketCallback cb) {
    option_.processCallbacks.push_back(std::move(cb));
    return *this;
  }
  SocketConnectBuilder& setCompletedCallback(ConnectOption::CompletedCallback cb) {
    option_.completedCallback = std::move(cb);
    return *this;
  }
  SocketConnectBuilder& setFailedCallback(ConnectOption::FailedCallback cb) {
    option_.failedCallback = std::move(cb);
    return *this;
  }

  // Throws CommonException "connector is nullptr" / "address is empty", and
  // whatever AsyncConnector::asyncConnect throws.
  void asyncConnect();
  // Connects and waits up to the time-out; null on any failure. Throws
  // std::runtime_error "already setting completed callback or failed callback"
  // when either callback was set.
  TcpSocket::Ptr syncConnect();

 private:
  AsyncConnector::Ptr connector_;
  ConnectOption option_;
};

}  // namespace kzu::net::wrapper
