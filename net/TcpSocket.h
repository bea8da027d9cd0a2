// An open TCP socket; closing happens when the object goes.
#pragma once

#include <memory>
#include <string>

#include "net/base/NonCopyable.h"
#include "net/sys/SocketOps.h"

namespace kzu::net {

class TcpSocket : public base::NonCopyable {
 public:
  struct TcpSocketDeleter {
    void operator()(TcpSocket* socket) const { delete socket; }
  };
  using Ptr = std::unique_ptr<TcpSocket, TcpSocketDeleter>;

  // Takes ownership of `handle`.
  static Ptr Create(sys::Handle handle, bool isServerSide) { return Ptr(new TcpSocket(handle, isServerSide)); }

  sys::Handle handle() const { return handle_; }
  bool isServerSide() const { return serverSide_; }
  bool setNodelay() { return sys::setNoDelay(handle_, true); }
  std::string getRemoteIP() const { return sys::peerAddressText(handle_); }
  // Closes the handle now (later calls and the destructor do nothing).
  void close() {
    sys::closeHandle(handle_);
    handle_ = sys::kInvalidHandle;
  }

 private:
  friend struct TcpSocketDeleter;
  TcpSocket(sys::Handle handle, bool serverSide) : handle_(handle), serverSide_(serverSide) {}
  ~TcpSocket() { close(); }

  sys::Handle handle_;
  bool serverSide_;
};

}  // namespace kzu::net
