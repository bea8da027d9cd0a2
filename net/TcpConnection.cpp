#include "net/TcpConnection.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Log.h"
#include "net/base/NetLog.h"

namespace kzu::net {

TcpConnection::Ptr TcpConnection::Create(TcpSocket::Ptr socket, size_t maxRecvBufferSize, EnterCallback enterCallback,
                                         EventLoop::Ptr loop, FailedCallback failedCallback) {
  return Ptr(new TcpConnection(std::move(socket), maxRecvBufferSize, std::move(enterCallback), std::move(loop),
                               std::move(failedCallback)));
}

TcpConnection::TcpConnection(TcpSocket::Ptr socket, size_t maxRecvBufferSize, EnterCallback enterCallback,
                             EventLoop::Ptr loop, FailedCallback failedCallback)
    : socket_(std::move(socket)),
      handle_(socket_->handle()),
      loop_(std::move(loop)),
      ip_(socket_->getRemoteIP()),
      recvBuffer_(maxRecvBufferSize),
      enterCallback_(std::move(enterCallback)),
      failedCallback_(std::move(failedCallback)) {}

TcpConnection::~TcpConnection() = default;

void TcpConnection::assertInLoopThread(const char* handler) const {
  if (loop_->isInLoopThread()) return;
  // Not an exception: the caller is often a loop of another thread, whose
  // isolation would swallow it, and the state is already being raced on.
  std::fprintf(stderr, "TcpConnection::%s called on thread %u, its loop runs on thread %u\n", handler,
               sys::currentThreadId(), loop_->selfThreadId());
  std::abort();
}

void TcpConnection::onEnterEventLoop() {
  if (!loop_->isInLoopThread()) throw std::runtime_error("not in io thread call onEnterEventLoop");
  // Edge-triggered for both directions: the next edge after a would-block is
  // the completion of a receive or send.
  if (!sys::setNonBlocking(handle_) || !loop_->addChannel(handle_, sys::kRead | sys::kWrite | sys::kEdge, this)) {
    state_ = State::Closed;
    socket_->close();
    if (auto failed = std::move(failedCallback_)) base::runIsolated("failed callback", failed);
    return;
  }
  state_ = State::Connected;
  loop_->addConnection(handle_, shared_from_this());
  if (auto enter = std::move(enterCallback_)) {
    auto self = shared_from_this();
    base::runIsolated("enter callback", [&] { enter(self); });
  }
  if (!pending_.empty()) scheduleFlush();
}

void TcpConnection::abandonEntry() {
  if (state_ != State::Joining) return;
  state_ = State::Closed;
  socket_->close();
  enterCallback_ = nullptr;
  if (auto failed = std::move(failedCallback_)) base::runIsolated("failed callback", failed);
}

// ---- Receiving ------------------------------------------------------------------

void TcpConnection::onRecvReady(bool) {
  assertInLoopThread("onRecvReady");
  if (state_ != State::Connected) return;
  bool peerGone = readSocket();
  runDataCallback();
  if (peerGone && state_ != State::Closed) onClose();
}

bool TcpConnection::readSocket() {
  assertInLoopThread("readSocket");
  size_t readThisTurn = 0;
  for (;;) {
    if (readThisTurn >= kReadBudget) {
      // A peer that sends as fast as we read would keep us here for ever, and
      // the replies the data callback queued would never leave. Hand the data
      // over, let this iteration's flushes run, then read on.
      auto self = shared_from_this();
      loop_->runAfterLoop([self] {
        if (!self->isClosed()) self->onRecvReady(false);
      });
      return false;
    }
    if (!recvBuffer_.makeRoom()) {
      // Full at its maximum: the reader may free room before we give up.
      runDataCallback();
      if (state_ == State::Closed) return false;
      if (!recvBuffer_.makeRoom()) {
        // Throttled: read nothing more until the reader consumes something.
        throttled_ = true;
        armThrottleRetry();
        return false;
      }
    }
    throttled_ = false;
    int error = 0;
    long n = sys::recvSome(handle_, recvBuffer_.writePtr(), recvBuffer_.writable(), &error);
    if (n > 0) {
      recvBuffer_.produced(static_cast<size_t>(n));
      readThisTurn += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return true;
    if (sys::isInterrupted(error)) continue;
    if (sys::isWouldBlock(error)) return false;
    return true;
  }
}

void TcpConnection::runDataCallback() {
  assertInLoopThread("runDataCallback");
  if (state_ == State::Closed || !dataCallback_ || recvBuffer_.readable() == 0) return;
  base::BasePacketReader reader(recvBuffer_.readPtr(), recvBuffer_.readable());
  // A copy: the callback may replace itself while it runs.
  DataCallback callback = dataCallback_;
  // What the callback consumed before it threw stays consumed.
  inDataCallback_ = true;
  base::runIsolated("data callback", [&] { callback(reader); });
  inDataCallback_ = false;
  if (state_ == State::Closed) {
    // Closed from inside the callback (a send past the cap, postDisConnect):
    // the reader pointed into this buffer until now.
    recvBuffer_.release();
    return;
  }
  if (reader.getSavedPos() <= recvBuffer_.readable()) recvBuffer_.consume(reader.getSavedPos());
}

void TcpConnection::armThrottleRetry() {
  // With edge-triggered readiness no new edge comes while the peer waits for
  // us, so a throttled connection looks again on a timer instead of spinning.
  assertInLoopThread("armThrottleRetry");
  if (throttleRetryArmed_) return;
  throttleRetryArmed_ = true;
  std::weak_ptr<TcpConnection> weak = weak_from_this();
  loop_->getTimerMgr()->addTimer(std::chrono::milliseconds(kThrottleRetryMs), [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->throttleRetryArmed_ = false;
    if (!self->isClosed() && self->throttled_) self->onRecvReady(false);
  });
}

void TcpConnection::setDataCallback(DataCallback cb) {
  auto self = shared_from_this();
  loop_->runInLoop([self, cb = std::move(cb)]() mutable {
    if (self->isClosed()) return;
    self->dataCallback_ = std::move(cb);
    self->runDataCallback();
    if (self->throttled_ && !self->isClosed()) self->onRecvReady(false);
  });
}

void TcpConnection::setDisConnectCallback(DisconnectCallback cb) {
  auto self = shared_from_this();
  loop_->runInLoop([self, cb = std::move(cb)]() mutable {
    if (!self->isClosed()) self->disconnectCallback_ = std::move(cb);
  });
}

// ---- Sending --------------------------------------------------------------------

void TcpConnection::send(std::string bytes, CompletedCallback completed) {
  send(std::make_shared<StringSendMsg>(std::move(bytes)), std::move(completed));
}

void TcpConnection::send(SendableMsg::Ptr msg, CompletedCallback completed) {
  if (!msg) return;
  if (loop_->isInLoopThread()) {
    enqueueSend(std::move(msg), std::move(completed));
    return;
  }
  auto self = shared_from_this();
  loop_->runInLoop([self, msg = std::move(msg), completed = std::move(completed)]() mutable {
    self->enqueueSend(std::move(msg), std::move(completed));
  });
}

void TcpConnection::enqueueSend(SendableMsg::Ptr msg, CompletedCallback completed) {
  assertInLoopThread("enqueueSend");
  if (state_ == State::Closed) return;
  size_t size = msg->size();
  size_t cost = size + kSendEntryOverhead;
  if (cost > kMaxSendQueueBytes - queuedCost_) {
    kzu::log::warn("net", "send queue to {} would pass {} bytes (peer not reading): connection closed", ip_,
                   kMaxSendQueueBytes);
    onClose();
    return;
  }
  pending_.push_back(PendingSend{std::move(msg), size, std::move(completed)});
  pendingSize_ += size;
  queuedCost_ += cost;
  scheduleFlush();
}

void TcpConnection::scheduleFlush() {
  assertInLoopThread("scheduleFlush");
  if (flushPosted_ || state_ != State::Connected) return;
  flushPosted_ = true;
  auto self = shared_from_this();
  loop_->runAfterLoop([self] {
    self->flushPosted_ = false;
    self->flush();
  });
}

void TcpConnection::flush() {
  assertInLoopThread("flush");
  // One staging buffer per thread, not per connection.
  thread_local std::vector<char> staging(kStagingSize);
  std::vector<CompletedCallback> completed;
  while (canWrite_ && state_ != State::Closed && !pending_.empty()) {
    const char* out = staging.data();
    size_t outSize = 0;
    const PendingSend& first = pending_.front();
    const char* firstData = static_cast<const char*>(first.msg->data()) + (first.msg->size() - first.left);
    if (first.left >= kStagingSize) {
      // A big message goes to the socket straight from its own bytes: copying
      // it through the staging buffer would only cost time.
      out = firstData;
      outSize = first.left;
    } else {
      for (const auto& entry : pending_) {
        size_t take = std::min(entry.left, kStagingSize - outSize);
        const char* from = static_cast<const char*>(entry.msg->data()) + (entry.msg->size() - entry.left);
        std::memcpy(staging.data() + outSize, from, take);
        outSize += take;
        if (outSize == kStagingSize) break;
      }
    }

    size_t sent = 0;
    if (outSize > 0) {
      int error = 0;
      long n = sys::sendSome(handle_, out, outSize, &error);
      if (n < 0) {
        if (sys::isInterrupted(error)) continue;
        canWrite_ = false;
        if (!sys::isWouldBlock(error)) onClose();
        break;
      }
      sent = static_cast<size_t>(n);
    }
    // Walk the queue: finished entries leave and their callbacks are collected.
    while (!pending_.empty()) {
      PendingSend& entry = pending_.front();
      if (entry.left > sent) {
        entry.left -= sent;
        break;
      }
      sent -= entry.left;
      pendingSize_ -= entry.msg->size();
      queuedCost_ -= entry.msg->size() + kSendEntryOverhead;
      if (entry.completed) completed.push_back(std::move(entry.completed));
      pending_.pop_front();
    }
    for (auto& cb : completed) base::runIsolated("send completion callback", cb);
    completed.clear();
  }
  // A reader that holds back while much is still unsent (backpressure) may
  // take data again now that some left.
  if (throttled_ && state_ != State::Closed) {
    auto self = shared_from_this();
    loop_->runAfterLoop([self] {
      if (self->throttled_ && !self->isClosed()) self->onRecvReady(false);
    });
  }
}

void TcpConnection::onSendReady() {
  assertInLoopThread("onSendReady");
  if (state_ != State::Connected) return;
  canWrite_ = true;
  if (!pending_.empty()) scheduleFlush();
}

// ---- Closing --------------------------------------------------------------------

void TcpConnection::postDisConnect() {
  auto self = shared_from_this();
  loop_->runInLoop([self] {
    if (!self->isClosed()) self->onClose();
  });
}

void TcpConnection::onClose() {
  assertInLoopThread("onClose");
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  canWrite_ = false;
  auto disconnect = std::move(disconnectCallback_);
  disconnectCallback_ = nullptr;
  dataCallback_ = nullptr;
  if (!inDataCallback_) recvBuffer_.release();
  pending_.clear();
  pendingSize_ = 0;
  queuedCost_ = 0;
  loop_->removeChannel(handle_);
  auto self = shared_from_this();
  loop_->runAfterLoop([self, disconnect = std::move(disconnect)] {
    if (disconnect) base::runIsolated("disconnect callback", [&] { disconnect(self); });
    self->loop_->removeConnection(self->handle_);
    // Closed here rather than by the last holder, so the peer sees the end now
    // even when someone still keeps a pointer to this connection.
    self->socket_->close();
  });
}

}  // namespace kzu::net
