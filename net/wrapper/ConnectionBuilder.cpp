/*
 * Copies the builder's settings into a SocketConnectBuilder and starts the connect. On success the
 * socket goes to the service together with the enter callbacks, the failed callback and the
 * receive-buffer limit, and a failed connect goes straight to the failed callback.
 */
#include "net/wrapper/ConnectionBuilder.h"

#include <cstdio>
#include <exception>

#include "net/Exceptions.h"
#include "support/Log.h"

namespace kzu::net::wrapper {

void ConnectionBuilder::asyncConnect() {
  SocketConnectBuilder builder;
  builder.setConnector(connector_).setAddress(ip_, port_).setTimeout(timeout_);
  for (const auto& cb : processCallbacks_) builder.addSocketProcessCallback(cb);

  ConnectionOption option;
  option.enterCallbacks = enterCallbacks_;
  option.failedCallback = failedCallback_;
  option.maxRecvBufferSize = maxRecvBufferSize_;
  // Captured by value, because the callback runs later on the connector thread.
  builder.setCompletedCallback([service = service_, option, failed = failedCallback_](TcpSocket::Ptr socket) {
    try {
      if (!service) throw CommonException("service is nullptr");
      service->addTcpConnection(std::move(socket), option);
    } catch (const std::exception& e) {
      // The connect succeeded but nobody can take the socket: still exactly one answer.
      kzu::log::error("net", "connection not added: {}", e.what());
      if (failed) failed();
    }
  });
  builder.setFailedCallback(failedCallback_);
  builder.asyncConnect();
}

}  // namespace kzu::net::wrapper
