/*
 * Runs one listening socket on a dedicated thread with its own EventLoop. start() binds, wraps the
 * listener in an AcceptChannel, starts the thread and waits until the channel is registered. The
 * thread then runs 100 ms iterations until stop() clears the shared run flag and wakes the loop.
 * stop() joins before releasing the loop and destroying the channel, whose destructor closes the
 * listener.
 */
#include "net/TcpAcceptor.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "net/Exceptions.h"
#include "support/Log.h"
#include "net/base/NetLog.h"
#include "net/base/WaitGroup.h"

namespace kzu::net {

class TcpAcceptor::AcceptChannel : public Channel {
 public:
  AcceptChannel(sys::Handle listener, AcceptCallback callback) : listener_(listener), callback_(std::move(callback)) {}
  ~AcceptChannel() override { sys::closeHandle(listener_); }
  sys::Handle handle() const { return listener_; }

  void onRecvReady(bool) override {
    // Level-triggered: whatever is left is reported again next iteration.
    for (int i = 0; i < 256; ++i) {
      int error = 0;
      sys::Handle h = sys::acceptOne(listener_, &error);
      if (h == sys::kInvalidHandle) {
        if (!sys::isWouldBlock(error) && !sys::isInterrupted(error)) {
          // Out of descriptors or similar: back off instead of spinning.
          kzu::log::error("net", "accept: {}", sys::errorText(error));
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Would-block means the pending queue is drained.
        return;
      }
      base::runIsolated("accept callback", [&] { callback_(TcpSocket::Create(h, true)); });
    }
  }
  void onSendReady() override {}
  void onClose() override {}

 private:
  sys::Handle listener_;
  AcceptCallback callback_;
};

TcpAcceptor::TcpAcceptor() = default;
TcpAcceptor::~TcpAcceptor() { stop(); }

void TcpAcceptor::start(const std::string& ip, uint16_t port, int backlog, AcceptCallback callback) {
  if (thread_.joinable()) throw CommonException("acceptor already started");
  int error = 0;
  sys::Handle listener = sys::listenTcp(ip, port, backlog, &error);
  if (listener == sys::kInvalidHandle) {
    throw CommonException("cannot listen on " + ip + ":" + std::to_string(port) + ": " + sys::errorText(error));
  }
  // Read back from the socket, so port 0 reports the port the system chose.
  port_ = sys::localPort(listener);
  channel_ = std::make_unique<AcceptChannel>(listener, std::move(callback));
  loop_ = EventLoop::Create();
  runFlag_ = std::make_shared<std::atomic<bool>>(true);
  auto started = base::WaitGroup::Create();
  started->add(1);
  // The channel is passed raw; it outlives the thread because stop() joins before resetting it.
  thread_ = std::thread([loop = loop_, runFlag = runFlag_, channel = channel_.get(), started] {
    loop->bindCurrentThread();
    loop->addChannel(channel->handle(), sys::kRead, channel);
    // Signalled after registration, so start() returns only once the listener is being polled.
    started->done();
    while (runFlag->load()) {
      base::runIsolated("acceptor thread", [&] { loop->runOnce(100); });
    }
    loop->removeChannel(channel->handle());
  });
  started->wait();
}

void TcpAcceptor::stop() {
  if (!thread_.joinable()) return;
  runFlag_->store(false);
  loop_->wakeup();
  thread_.join();
  // Only after join(), since releaseAfterThreadEnd() expects the loop thread to have ended.
  loop_->releaseAfterThreadEnd();
  channel_.reset();
  loop_.reset();
}

}  // namespace kzu::net
