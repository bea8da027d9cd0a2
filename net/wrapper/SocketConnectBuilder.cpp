/*
 * Checks that a connector and an address are set before handing option_ to the connector.
 * syncConnect builds on this by installing callbacks that fulfil one promise, then waits on its
 * future.
 */
#include "net/wrapper/SocketConnectBuilder.h"

#include <future>
#include <stdexcept>

#include "net/Exceptions.h"

namespace kzu::net::wrapper {

void SocketConnectBuilder::asyncConnect() {
  if (!connector_) throw CommonException("connector is nullptr");
  if (option_.ip.empty()) throw CommonException("address is empty");
  connector_->asyncConnect(option_);
}

TcpSocket::Ptr SocketConnectBuilder::syncConnect() {
  if (option_.completedCallback || option_.failedCallback) {
    throw std::runtime_error("already setting completed callback or failed callback");
  }
  // Shared, so the callbacks keep the promise alive after syncConnect has returned on a time-out.
  auto result = std::make_shared<std::promise<TcpSocket::Ptr>>();
  auto future = result->get_future();
  option_.completedCallback = [result](TcpSocket::Ptr socket) { result->set_value(std::move(socket)); };
  option_.failedCallback = [result] { result->set_value(nullptr); };
  try {
    asyncConnect();
  } catch (...) {
    option_.completedCallback = nullptr;
    option_.failedCallback = nullptr;
    throw;
  }
  // Cleared on both paths, so a later syncConnect on this builder passes the check at its start.
  option_.completedCallback = nullptr;
  option_.failedCallback = nullptr;
  // The connector fails the connect at the same deadline; the small grace lets
  // its answer arrive instead of racing it.
  if (future.wait_for(option_.timeout + std::chrono::milliseconds(200)) != std::future_status::ready) return nullptr;
  return future.get();
}

}  // namespace kzu::net::wrapper
