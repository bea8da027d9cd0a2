// One login gate session: connects, sends the handshake, cuts the received
// stream into packets and hands each to the session's DataMessage.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "BaseSK.h"
#include "DataMessage.h"
#include "RecvDataQueue.h"

class LoginSK : public BaseSK {
 public:
  LoginSK() : queue_(std::make_shared<RecvDataQueue>()) {}

  void SetDataMessage(std::shared_ptr<DataMessage> dataMessage) { dataMessage_ = std::move(dataMessage); }
  // Connects and, once connected, installs the callbacks and sends the
  // handshake; result(true) then, or result(false) when the connect fails.
  // `result` runs on a network thread.
  void Content_Login(const std::string& host, int port, std::function<void(bool)> result);
  // Received bytes: queue, cut, dispatch in arrival order.
  void _readerRecvDataQueue(std::string_view data);
  bool IsConnected() const { return Connection() != nullptr; }

 private:
  void OnConnected(const kzu::net::TcpConnection::Ptr& connection);
  void OnDisconnected(const kzu::net::TcpConnection::Ptr& connection);

  std::shared_ptr<DataMessage> dataMessage_;
  std::shared_ptr<RecvDataQueue> queue_;
};
