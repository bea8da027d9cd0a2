// A TCP connection bound to one EventLoop. Created only by Create and held by
// std::shared_ptr; the loop's socket map keeps an idle connection alive.
//
// Thread rules: send, setDataCallback, setDisConnectCallback and postDisConnect
// may be called from any thread (they post to the loop). Every callback runs on
// the loop thread. The disconnect callback runs exactly once, after which the
// socket is closed. The handlers the loop calls (and everything that touches
// the connection's state) check that they run on the loop thread and abort the
// process when they do not: such a call would race with the loop.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "net/Channel.h"
#include "net/EventLoop.h"
#include "net/RecvBuffer.h"
#include "net/SendableMsg.h"
#include "net/TcpSocket.h"
#include "net/base/BasePacketReader.h"
#include "net/base/NonCopyable.h"

namespace kzu::net {

class TcpConnection : public Channel, public base::NonCopyable, public std::enable_shared_from_this<TcpConnection> {
 public:
  using Ptr = std::shared_ptr<TcpConnection>;
  using DataCallback = std::function<void(base::BasePacketReader&)>;
  using DisconnectCallback = std::function<void(Ptr)>;
  using EnterCallback = std::function<void(Ptr)>;
  using FailedCallback = std::function<void()>;
  using CompletedCallback = std::function<void()>;

  // Bytes copied into one send call when several messages are coalesced.
  static constexpr size_t kStagingSize = 32768;
  // How often a throttled connection looks again whether its reader made room.
  static constexpr int kThrottleRetryMs = 10;
  // Bytes read per readiness turn before other work of the loop gets its go.
  static constexpr size_t kReadBudget = 256 * 1024;
  // Most a connection's send queue may hold. A peer that stops reading (or
  // floods requests that each ask for a reply) makes us queue without end;
  // past this the connection closes. The largest reply we send is a file
  // request response of up to 16 MiB; twice that leaves room for a second.
  static constexpr size_t kMaxSendQueueBytes = 32 * 1024 * 1024;
  // What one queued message costs beyond its bytes (queue entry, message
  // object, callback), counted against the cap so that a flood of tiny
  // replies is held to the same memory as a few big ones.
  static constexpr size_t kSendEntryOverhead = 128;

  // `failedCallback` runs (on the loop thread) when the socket cannot join the loop.
  static Ptr Create(TcpSocket::Ptr socket, size_t maxRecvBufferSize, EnterCallback enterCallback, EventLoop::Ptr loop,
                    FailedCallback failedCallback = {});
  ~TcpConnection() override;

  // Queues `msg`; `completed` runs once its last byte went to the socket.
  // A message that would take the queue past kMaxSendQueueBytes closes the
  // connection instead (logged); the owner hears of it as a disconnect.
  void send(SendableMsg::Ptr msg, CompletedCallback completed = {});
  void send(std::string bytes, CompletedCallback completed = {});
  // Installs the callback on the loop and runs it at once over buffered bytes.
  void setDataCallback(DataCallback cb);
  void setDisConnectCallback(DisconnectCallback cb);
  // Closes on the loop thread; pending sends are dropped. Repeated calls do nothing.
  void postDisConnect();

  const std::string& getIP() const { return ip_; }
  const EventLoop::Ptr& getEventLoop() const { return loop_; }
  // Loop thread only; for tests and statistics.
  size_t recvBufferCapacity() const { return recvBuffer_.capacity(); }
  size_t pendingSendSize() const { return pendingSize_; }
  bool isClosed() const { return state_ == State::Closed; }

  // Run by the service on the loop thread: joins the loop and calls the enter callback.
  void onEnterEventLoop();
  // The loop ended before this connection could join it: closes the socket
  // and calls the failed callback, on the calling thread.
  void abandonEntry();

  void onSendReady() override;
  void onRecvReady(bool willClose) override;
  void onClose() override;

 private:
  // Joining -> Connected -> Closed, or Joining -> Closed when the socket never
  // joins the loop (it could not be registered, or the loop ended first).
  enum class State : uint8_t { Joining, Connected, Closed };

  struct PendingSend {
    SendableMsg::Ptr msg;
    size_t left;
    CompletedCallback completed;
  };

  TcpConnection(TcpSocket::Ptr socket, size_t maxRecvBufferSize, EnterCallback enterCallback, EventLoop::Ptr loop,
                FailedCallback failedCallback);

  void enqueueSend(SendableMsg::Ptr msg, CompletedCallback completed);
  void scheduleFlush();
  void flush();
  // Reads until the socket has nothing more or the buffer is full; true when the peer closed or failed.
  bool readSocket();
  void runDataCallback();
  void armThrottleRetry();
  void assertInLoopThread(const char* handler) const;

  TcpSocket::Ptr socket_;
  sys::Handle handle_;
  EventLoop::Ptr loop_;
  std::string ip_;

  State state_ = State::Joining;
  bool canWrite_ = true;    // false from a would-block until the next writable edge
  bool throttled_ = false;  // the receive buffer is full; reading waits for the reader
  bool throttleRetryArmed_ = false;
  bool flushPosted_ = false;
  bool inDataCallback_ = false;  // the receive buffer is in use by a reader

  detail::RecvBuffer recvBuffer_;
  std::deque<PendingSend> pending_;
  size_t pendingSize_ = 0;
  size_t queuedCost_ = 0;  // pendingSize_ plus kSendEntryOverhead per entry

  DataCallback dataCallback_;
  DisconnectCallback disconnectCallback_;
  EnterCallback enterCallback_;
  FailedCallback failedCallback_;
};

}  // namespace kzu::net
