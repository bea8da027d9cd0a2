#include "net/EventLoop.h"

#include <stdexcept>
#include <string>

#include "net/Exceptions.h"
#include "net/base/NetLog.h"
#include "net/TcpConnection.h"

namespace kzu::net {

EventLoop::EventLoop(std::shared_ptr<TimerService> timers)
    : wakeupChannel_(wakeupSignal_),
      events_(kInitialEventBuffer),
      timerMgr_(base::TimerMgr::Create(std::move(timers))) {
  if (!poller_.valid() || wakeupSignal_.handle() < 0 ||
      !poller_.add(wakeupSignal_.handle(), sys::kRead, &wakeupChannel_)) {
    throw CommonException("event loop: cannot create the readiness poller");
  }
}

EventLoop::~EventLoop() = default;

void EventLoop::bindCurrentThread() {
  uint32_t expected = kNoThread;
  if (selfThreadId_.compare_exchange_strong(expected, sys::currentThreadId())) initialized_ = true;
}

bool EventLoop::isInLoopThread() const { return selfThreadId_.load() == sys::currentThreadId(); }

void EventLoop::checkInLoopThread() const {
  if (!isInLoopThread()) {
    throw CommonException(
        "this call stack not in io thread, current thread id:" + std::to_string(sys::currentThreadId()) +
        ", but event loop self thread id:" + std::to_string(selfThreadId_.load()));
  }
}

void EventLoop::runOnce(int64_t timeoutMs) {
  bindCurrentThread();
  checkInLoopThread();
  if (!afterLoopFunctors_.empty()) timeoutMs = 0;
  if (timeoutMs > INT32_MAX) timeoutMs = INT32_MAX;
  if (timeoutMs < 0) timeoutMs = 0;

  size_t count = poller_.wait(events_, static_cast<int>(timeoutMs));
  inBlock_ = false;
  // Every handler and functor runs isolated: one that throws is logged and
  // the rest of the iteration goes on, so no batch is lost or run twice.
  for (size_t i = 0; i < count; ++i) {
    auto* channel = static_cast<Channel*>(events_[i].tag);
    if (events_[i].readable) base::runIsolated("event handler", [&] { channel->onRecvReady(false); });
    if (events_[i].writable) base::runIsolated("event handler", [&] { channel->onSendReady(); });
  }
  wakeupPosted_ = false;
  inBlock_ = true;

  {
    std::lock_guard lock(asyncMutex_);
    swapFunctors_.swap(asyncFunctors_);
  }
  // Taken out of the member first: a functor may queue more (they run in
  // the next iteration), and nothing of this batch may survive into it.
  std::vector<UserFunctor> batch;
  batch.swap(swapFunctors_);
  for (auto& f : batch) base::runIsolated("queued functor", f);
  batch.clear();
  swapFunctors_.swap(batch);  // keeps the storage for the next swap

  // After-loop functors may queue more of their kind; those run next iteration.
  std::vector<UserFunctor> afterLoop;
  afterLoop.swap(afterLoopFunctors_);
  for (auto& f : afterLoop) base::runIsolated("after-loop functor", f);

  if (count == events_.size()) events_.resize(events_.size() + kEventBufferGrowth);

  timerMgr_->schedule();
}

bool EventLoop::wakeup() {
  if (isInLoopThread()) return false;
  if (!inBlock_.load()) return false;
  if (wakeupPosted_.exchange(true)) return false;
  return wakeupSignal_.notify();
}

void EventLoop::runInLoop(UserFunctor f) {
  if (!initialized_.load()) {
    throw std::runtime_error("thread id not initialized, you need call `bindCurrentThread` first");
  }
  if (isInLoopThread()) {
    f();
    return;
  }
  queueInLoop(std::move(f));
}

void EventLoop::queueInLoop(UserFunctor f) {
  {
    std::unique_lock lock(asyncMutex_);
    if (ended_) {
      // Nobody runs this loop any more. Released here, outside the lock, so
      // that what it holds answers now (a queued connection fails).
      lock.unlock();
      f = nullptr;
      return;
    }
    asyncFunctors_.push_back(std::move(f));
  }
  // From the loop thread itself the next runOnce() finds the functor anyway; it
  // must not wait, so force a wake-up past the flags.
  if (isInLoopThread()) {
    wakeupSignal_.notify();
  } else {
    wakeup();
  }
}

void EventLoop::runAfterLoop(UserFunctor f) {
  checkInLoopThread();
  afterLoopFunctors_.push_back(std::move(f));
}

std::shared_ptr<TcpConnection> EventLoop::findConnection(sys::Handle socket) const {
  auto it = connections_.find(socket);
  return it == connections_.end() ? nullptr : it->second;
}

void EventLoop::addConnection(sys::Handle socket, std::shared_ptr<TcpConnection> connection) {
  checkInLoopThread();
  connections_[socket] = std::move(connection);
}

void EventLoop::removeConnection(sys::Handle socket) {
  checkInLoopThread();
  connections_.erase(socket);
}

bool EventLoop::addChannel(sys::Handle handle, uint32_t interest, Channel* channel) {
  checkInLoopThread();
  return poller_.add(handle, interest, channel);
}

bool EventLoop::modifyChannel(sys::Handle handle, uint32_t interest, Channel* channel) {
  checkInLoopThread();
  return poller_.modify(handle, interest, channel);
}

void EventLoop::removeChannel(sys::Handle handle) {
  checkInLoopThread();
  poller_.remove(handle);
}

void EventLoop::releaseAfterThreadEnd() {
  std::vector<UserFunctor> queued;
  {
    std::lock_guard lock(asyncMutex_);
    ended_ = true;
    queued.swap(asyncFunctors_);
  }
  // Dropping a functor that never ran answers what it carried (see
  // TcpServiceDetail::addTcpConnection); done outside the lock.
  queued.clear();
  std::vector<UserFunctor> afterLoop;
  afterLoop.swap(afterLoopFunctors_);
  afterLoop.clear();
  auto connections = std::move(connections_);
  connections_.clear();
}

}  // namespace kzu::net
