// The TCP side of a login gate session: its own I/O thread and connector
// thread from the networking core, and the current connection.
//
// Owned through std::shared_ptr (callbacks hold weak references). Start and
// Stop run on the owner's thread, never inside a network callback.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/AsyncConnector.h"
#include "net/TcpConnection.h"
#include "net/TcpService.h"

class BaseSK : public std::enable_shared_from_this<BaseSK> {
 public:
  static constexpr int kConnectTimeoutMs = 3000;
  static constexpr int32_t kMaxRecvBufferSize = 2 * 1024 * 1024;

  BaseSK() = default;
  virtual ~BaseSK();
  BaseSK(const BaseSK&) = delete;
  BaseSK& operator=(const BaseSK&) = delete;

  // Starts the session's networking threads; repeated calls do nothing.
  void Start();
  // Closes the connection and joins the threads.
  void Stop();

  // Connects to host (dotted IPv4) and port. Exactly one of the callbacks
  // runs, on a network thread. Without Start the failure is reported at once.
  void _connect(const std::string& host, int port, std::function<void(kzu::net::TcpConnection::Ptr)> onConnected,
                std::function<void()> onFailed);
  // Asks the current connection, if any, to close.
  void CloseConnection();
  kzu::net::TcpConnection::Ptr Connection() const;

 protected:
  void SetConnection(kzu::net::TcpConnection::Ptr connection);

 private:
  mutable std::mutex mutex_;
  kzu::net::IOThreadTcpService::Ptr service_;
  kzu::net::AsyncConnector::Ptr connector_;
  kzu::net::TcpConnection::Ptr connection_;
};
