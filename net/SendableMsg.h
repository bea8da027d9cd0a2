// Bytes handed to TcpConnection::send. The connection keeps the message alive
// until its last byte is handed to the socket.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kzu::net {

class SendableMsg {
 public:
  using Ptr = std::shared_ptr<SendableMsg>;
  virtual ~SendableMsg() = default;
  virtual const void* data() const = 0;
  virtual size_t size() const = 0;
};

class StringSendMsg : public SendableMsg {
 public:
  explicit StringSendMsg(std::string text) : text_(std::move(text)) {}
  const void* data() const override { return text_.data(); }
  size_t size() const override { return text_.size(); }

 private:
  std::string text_;
};

}  // namespace kzu::net
