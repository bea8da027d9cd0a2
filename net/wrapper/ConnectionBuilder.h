// Chainable set-up of one outgoing connect whose socket joins an
// IOThreadTcpService as a TcpConnection. The enter callbacks then run on the
// I/O loop thread that received the connection; the failed callback runs on
// the connector thread (or the loop thread when joining the loop fails).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "net/AsyncConnector.h"
#include "net/TcpService.h"
#include "net/wrapper/SocketConnectBuilder.h"

namespace kzu::net::wrapper {

class ConnectionBuilder {
 public:
  static constexpr int32_t kDefaultMaxRecvBufferSize = 1024 * 1024;

  ConnectionBuilder& setService(ITcpService::Ptr service) {
    service_ = std::move(service);
    return *this;
  }
  ConnectionBuilder& setConnector(AsyncConnector::Ptr connector) {
    connector_ = std::move(connector);
    return *this;
  }
  ConnectionBuilder& setAddress(std::string ip, uint16_t port) {
    ip_ = std::move(ip);
    port_ = port;
    return *this;
  }
  ConnectionBuilder& setTimeout(std::chrono::milliseconds timeout) {
    timeout_ = timeout;
    return *this;
  }
  ConnectionBuilder& addSocketProcessCallback(ConnectOption::ProcessTcpSocketCallback cb) {
    processCallbacks_.push_back(std::move(cb));
    return *this;
  }
  ConnectionBuilder& setFailedCallback(std::function<void()> cb) {
    failedCallback_ = std::move(cb);
    return *this;
  }
  ConnectionBuilder& addEnterCallback(TcpConnection::EnterCallback cb) {
    enterCallbacks_.push_back(std::move(cb));
    return *this;
  }
  ConnectionBuilder& setMaxRecvBufferSize(int32_t size) {
    maxRecvBufferSize_ = size;
    return *this;
  }

  // Throws what SocketConnectBuilder::asyncConnect throws. A socket the service
  // refuses later (stopped service) ends in the failed callback.
  void asyncConnect();

 private:
  ITcpService::Ptr service_;
  AsyncConnector::Ptr connector_;
  std::string ip_;
  uint16_t port_ = 0;
  std::chrono::milliseconds timeout_{10000};
  std::vector<ConnectOption::ProcessTcpSocketCallback> processCallbacks_;
  std::function<void()> failedCallback_;
  std::vector<TcpConnection::EnterCallback> enterCallbacks_;
  int32_t maxRecvBufferSize_ = kDefaultMaxRecvBufferSize;
};

}  // namespace kzu::net::wrapper
