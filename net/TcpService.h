// A pool of I/O threads, each running one EventLoop, that takes connected
// sockets and turns them into TcpConnections.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "net/EventLoop.h"
#include "net/TcpConnection.h"
#include "net/TcpSocket.h"

namespace kzu::net {

struct ConnectionOption {
  // Called in order on the connection's loop thread once it has joined the loop.
  std::vector<TcpConnection::EnterCallback> enterCallbacks;
  // Called when the socket cannot join its loop.
  std::function<void()> failedCallback;
  int32_t maxRecvBufferSize = 0;
  bool useTLS = false;
  // Put the connection on the caller's own loop (the caller must be a loop thread).
  bool forceSameThreadLoop = false;
};

class ITcpService {
 public:
  using Ptr = std::shared_ptr<ITcpService>;
  using FrameCallback = std::function<void(const EventLoop::Ptr&)>;
  virtual ~ITcpService() = default;
  virtual void startWorkerThread(size_t threadNum, FrameCallback frameCallback = {}) = 0;
  virtual void stopWorkerThread() = 0;
  virtual void addTcpConnection(TcpSocket::Ptr socket, ConnectionOption option) = 0;
  // One of the running loops at random; null when none runs.
  virtual EventLoop::Ptr getRandomEventLoop() = 0;
};

namespace detail {

struct IOLoopData {
  EventLoop::Ptr loop;
  std::thread thread;
  // Set when the service is stopped from this loop's own thread: nobody can
  // join it then, so the thread releases the loop's connections itself.
  std::shared_ptr<std::atomic<bool>> releaseOnExit = std::make_shared<std::atomic<bool>>(false);
};

class TcpServiceDetail : public ITcpService, public base::NonCopyable {
 public:
  ~TcpServiceDetail() override;

  // Throws std::runtime_error "thread num is zero" / "worker thread already started".
  void startWorkerThread(size_t threadNum, FrameCallback frameCallback = {}) override;
  // Wakes and joins every loop thread (one that calls this itself is left to
  // end on its own once its callback returns).
  void stopWorkerThread() override;
  // Throws CommonException "event loop is null" / "buffer size is zero",
  // std::runtime_error "not enable ssl".
  void addTcpConnection(TcpSocket::Ptr socket, ConnectionOption option) override;
  EventLoop::Ptr getRandomEventLoop() override;
  // Loop threads waiting this long at most per iteration (shorter when a loop timer is due).
  static constexpr int64_t kMaxWaitMs = 100;

 protected:
  TcpServiceDetail() = default;

 private:
  EventLoop::Ptr pickLoop(bool sameThread);

  std::mutex serviceMutex_;
  std::mutex loopListMutex_;
  std::vector<std::shared_ptr<IOLoopData>> loops_;
  std::shared_ptr<std::atomic<bool>> runFlag_;
  std::mt19937 random_{std::random_device{}()};
};

}  // namespace detail

class IOThreadTcpService : public detail::TcpServiceDetail {
 public:
  using Ptr = std::shared_ptr<IOThreadTcpService>;
  static Ptr Create() { return Ptr(new IOThreadTcpService()); }

 private:
  IOThreadTcpService() = default;
};

}  // namespace kzu::net
