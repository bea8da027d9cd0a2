// Outgoing TCP connects, made by one background thread that starts non-blocking
// connects and watches them until they complete, fail or time out.
//
// Every accepted connect ends in exactly one callback, on the connector thread:
// completed (with the socket) or failed (refused, error, self-connect, time-out,
// or the connector stopped). Addresses are dotted IPv4 text only.
// Time-outs are timers on a timer service (the process one unless Create was
// given another): the timer hands the failure to the connector thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/EventLoop.h"
#include "net/TcpSocket.h"
#include "net/base/NonCopyable.h"

namespace kzu::net {

struct ConnectOption {
  using CompletedCallback = std::function<void(TcpSocket::Ptr)>;
  using FailedCallback = std::function<void()>;
  using ProcessTcpSocketCallback = std::function<void(TcpSocket&)>;

  std::string ip;
  uint16_t port = 0;
  // Counted from the start of the connect.
  std::chrono::milliseconds timeout{10000};
  CompletedCallback completedCallback;
  FailedCallback failedCallback;
  // Run on the new socket, in order, before the completed callback.
  std::vector<ProcessTcpSocketCallback> processCallbacks;
  // Local port to bind before connecting; 0 lets the system pick one.
  uint16_t localPort = 0;
};

namespace detail {

struct PendingConnect {
  TcpSocket::Ptr socket;
  std::chrono::steady_clock::time_point start;
  std::chrono::milliseconds timeout;
  uint64_t sequence = 0;  // tells this connect from a later one on a reused handle
  uint64_t timer = 0;     // the time-out on the timer service
  ConnectOption::CompletedCallback completed;
  ConnectOption::FailedCallback failed;
  std::vector<ConnectOption::ProcessTcpSocketCallback> process;
};

// Pending connects; touched only by the connector thread.
struct ConnectorWorkInfo : std::enable_shared_from_this<ConnectorWorkInfo> {
  std::shared_ptr<TimerService> timers;
  std::map<sys::Handle, PendingConnect> pending;
  uint64_t nextSequence = 1;
};

class AsyncConnectorDetail : public base::NonCopyable {
 public:
  virtual ~AsyncConnectorDetail();

  // Throws std::runtime_error "connect thread already started".
  void startWorkerThread();
  // Fails every pending connect and joins the thread (from a callback of this
  // connector the thread is left to end on its own).
  void stopWorkerThread();
  // Throws ConnectException "all callback is nullptr", "addr is empty", "work thread already stop".
  void asyncConnect(ConnectOption option);
  bool isRunning() const;

 protected:
  explicit AsyncConnectorDetail(std::shared_ptr<TimerService> timers);

 private:
  static void threadMain(EventLoop::Ptr loop, std::shared_ptr<std::atomic<bool>> runFlag,
                         std::shared_ptr<ConnectorWorkInfo> work);
  static void startConnect(const EventLoop::Ptr& loop, ConnectorWorkInfo& work, ConnectOption option);
  static void checkPending(const EventLoop::Ptr& loop, ConnectorWorkInfo& work, int timeoutMs);
  static void expire(const EventLoop::Ptr& loop, ConnectorWorkInfo& work, sys::Handle handle, uint64_t sequence);

  const std::shared_ptr<TimerService> timers_;
  std::mutex startStopMutex_;
  mutable std::mutex stateMutex_;  // guards accepting_ and loop_ for asyncConnect
  bool accepting_ = false;
  EventLoop::Ptr loop_;
  std::shared_ptr<std::atomic<bool>> runFlag_;
  std::shared_ptr<ConnectorWorkInfo> work_;
  std::thread thread_;
};

}  // namespace detail

class AsyncConnector : public detail::AsyncConnectorDetail {
 public:
  using Ptr = std::shared_ptr<AsyncConnector>;
  // `timers` keeps the connect time-outs (null: the process-wide service).
  static Ptr Create(std::shared_ptr<TimerService> timers = nullptr) {
    return Ptr(new AsyncConnector(std::move(timers)));
  }
  // Run on the connector thread between iterations; how long one wait lasts at most.
  static constexpr int64_t kLoopWaitMs = 10;

 private:
  explicit AsyncConnector(std::shared_ptr<TimerService> timers) : AsyncConnectorDetail(std::move(timers)) {}
};

}  // namespace kzu::net
