// One login gate session: connects, sends the handshake, cuts the received
// stream into packets and hands each to the session's DataMessage.
//
// Every login starts a new generation of the session. A connect that
// completes after a newer login (or a logout) began is closed at once, and
// bytes of a connection that is no longer the session's never reach the
// receive queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/launcher_process/vad/login/socket/BaseSK.h"
#include "lib/launcher_process/vad/login/socket/DataMessage.h"
#include "lib/launcher_process/vad/login/utils/RecvDataQueue.h"

class LoginSK : public BaseSK {
 public:
  enum class State { Disconnected, Connecting, Connected };

  LoginSK() : queue_(std::make_shared<RecvDataQueue>()) {}

  void SetDataMessage(std::shared_ptr<DataMessage> dataMessage) { dataMessage_ = std::move(dataMessage); }
  // Closes the session's connection (established or still connecting), then
  // connects and, once connected, installs the callbacks and sends the
  // handshake; result(true) then, or result(false) when the connect fails or
  // a newer login took its place. `result` runs on a network thread.
  void Content_Login(const std::string& host, int port, std::function<void(bool)> result);
  // Ends the session: the connection closes and a connect still under way
  // is closed when it completes.
  void Logout();
  // Received bytes of the session's current connection: queue, cut,
  // dispatch in arrival order.
  void _readerRecvDataQueue(std::string_view data);
  bool IsConnected() const { return Connection() != nullptr; }
  State GetState() const;

 private:
  // Starts a new generation and lets go of the current connection.
  uint64_t NewGeneration(State state);
  void OnConnected(uint64_t generation, const kzu::net::TcpConnection::Ptr& connection,
                   const std::function<void(bool)>& result);
  void OnConnectFailed(uint64_t generation);
  void OnDisconnected(uint64_t generation);
  void Receive(uint64_t generation, std::string_view data);

  std::shared_ptr<DataMessage> dataMessage_;
  std::shared_ptr<RecvDataQueue> queue_;
  // Guards the generation, the state and the hand-over of the connection,
  // so that no other connection's bytes slip in between a check and a use.
  mutable std::mutex sessionMutex_;
  uint64_t generation_ = 0;
  State state_ = State::Disconnected;
};
