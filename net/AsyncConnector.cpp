/*
 * Runs outgoing TCP connects on one worker thread. asyncConnect queues startConnect onto the
 * worker's event loop. A connect that does not finish at once is filed in the pending map under
 * its handle, with a write-readiness channel and a time-out timer. After each loop turn
 * checkPending settles the handles that turned writable, while a fired timer queues expire to fail
 * its connect. Only the worker touches the pending map, and stateMutex_ guards what other threads
 * read.
 */
#include "net/AsyncConnector.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "net/Exceptions.h"
#include "support/Log.h"
#include "support/TimerService.h"
#include "net/base/NetLog.h"
#include "net/base/WaitGroup.h"

namespace kzu::net::detail {

namespace {

// Pending sockets are watched by the connector's loop only so that it wakes
// the moment a connect finishes; the work itself happens in checkPending.
class WakeOnlyChannel : public Channel {
 public:
  // Readiness is ignored here; the wake alone makes runOnce return so that checkPending runs.
  void onSendReady() override {}
  void onRecvReady(bool) override {}
  void onClose() override {}
};
WakeOnlyChannel wakeOnly;

void safeCall(const std::function<void()>& f) {
  if (f) base::runIsolated("connector callback", f);
}

void complete(TcpSocket::Ptr socket, const std::vector<ConnectOption::ProcessTcpSocketCallback>& process,
              const ConnectOption::CompletedCallback& completed) {
  base::runIsolated("connector callback", [&] {
    for (const auto& cb : process) {
      if (cb) cb(*socket);
    }
    if (completed) completed(std::move(socket));
  });
}

// Ends a pending connect's time-out timer; the connect ends by other means.
void stopTimer(ConnectorWorkInfo& work, const PendingConnect& p) {
  if (p.timer != 0) work.timers->cancel(p.timer);
}

}  // namespace

AsyncConnectorDetail::AsyncConnectorDetail(std::shared_ptr<TimerService> timers)
    : timers_(timers ? std::move(timers) : TimerService::system()) {}

AsyncConnectorDetail::~AsyncConnectorDetail() {
  try {
    stopWorkerThread();
  } catch (const std::exception& e) {
    kzu::log::error("net", "connector stop: {}", e.what());
  }
}

bool AsyncConnectorDetail::isRunning() const {
  std::lock_guard lock(stateMutex_);
  return accepting_;
}

void AsyncConnectorDetail::startWorkerThread() {
  std::lock_guard lock(startStopMutex_);
  if (thread_.joinable()) throw std::runtime_error("connect thread already started");
  // Each start gets a fresh run flag and work state, so a thread left detached by an earlier stop
  // keeps its own copies.
  runFlag_ = std::make_shared<std::atomic<bool>>(true);
  work_ = std::make_shared<ConnectorWorkInfo>();
  work_->timers = timers_;
  auto loop = EventLoop::Create(timers_);
  // The caller waits until the thread has bound the loop, so the loop belongs to the worker before
  // asyncConnect can queue onto it or a stop can test isInLoopThread.
  auto started = base::WaitGroup::Create();
  started->add(1);
  thread_ = std::thread([loop, runFlag = runFlag_, work = work_, started] {
    loop->bindCurrentThread();
    started->done();
    threadMain(loop, runFlag, work);
  });
  started->wait();
  std::lock_guard state(stateMutex_);
  loop_ = loop;
  accepting_ = true;
}

void AsyncConnectorDetail::stopWorkerThread() {
  std::lock_guard lock(startStopMutex_);
  if (!thread_.joinable()) return;
  {
    // Connects queued before this point run before the flag drops, so each of
    // them still ends in a callback; later ones are refused by asyncConnect.
    std::lock_guard state(stateMutex_);
    accepting_ = false;
    loop_->queueInLoop([runFlag = runFlag_] { runFlag->store(false); });
  }
  if (loop_->isInLoopThread()) {
    // Stopped from one of our own callbacks: the thread cannot wait for
    // itself; it fails what is pending and ends once the callback returns.
    thread_.detach();
  } else {
    thread_.join();
    // After the join, functors still queued are dropped and later queueInLoop calls drop theirs,
    // so a late timer's closure is released at once.
    loop_->releaseAfterThreadEnd();
  }
  // The worker holds its own shared copies of loop, flag and work, so these resets do not free
  // what a detached thread still uses.
  std::lock_guard state(stateMutex_);
  loop_.reset();
  work_.reset();
  runFlag_.reset();
}

void AsyncConnectorDetail::asyncConnect(ConnectOption option) {
  if (!option.completedCallback && !option.failedCallback) throw ConnectException("all callback is nullptr");
  if (option.ip.empty()) throw ConnectException("addr is empty");
  std::lock_guard state(stateMutex_);
  if (!accepting_) throw ConnectException("work thread already stop");
  // Copies taken under the lock keep loop and work alive for the queued functor even if a stop
  // resets the members.
  auto work = work_;
  auto loop = loop_;
  // Always queued, even from the connector thread, so that no callback runs
  // while the caller holds our lock.
  loop_->queueInLoop(
      [loop, work, option = std::move(option)]() mutable { startConnect(loop, *work, std::move(option)); });
}

void AsyncConnectorDetail::threadMain(EventLoop::Ptr loop, std::shared_ptr<std::atomic<bool>> runFlag,
                                      std::shared_ptr<ConnectorWorkInfo> work) {
  while (runFlag->load()) {
    base::runIsolated("connector thread", [&] { loop->runOnce(AsyncConnector::kLoopWaitMs); });
    checkPending(loop, *work, 0);
  }
  // Moved out before any callback runs, so a failed callback never sees the map mid-walk.
  auto pending = std::move(work->pending);
  work->pending.clear();
  for (auto& [handle, p] : pending) {
    stopTimer(*work, p);
    loop->removeChannel(handle);
    p.socket.reset();
    safeCall(p.failed);
  }
}

void AsyncConnectorDetail::startConnect(const EventLoop::Ptr& loop, ConnectorWorkInfo& work, ConnectOption option) {
  int error = 0;
  sys::Handle handle = sys::createTcpSocket(&error);
  if (handle == sys::kInvalidHandle) {
    safeCall(option.failedCallback);
    return;
  }
  TcpSocket::Ptr socket = TcpSocket::Create(handle, false);
  if (!sys::setNonBlocking(handle) ||
      (option.localPort != 0 && !sys::bindIpv4(handle, "0.0.0.0", option.localPort, &error))) {
    socket.reset();
    safeCall(option.failedCallback);
    return;
  }
  switch (sys::startConnect(handle, option.ip, option.port, &error)) {
    case sys::ConnectStart::Connected:
      // An immediate success can be the socket connected to its own port, which is failed like a
      // refusal.
      if (sys::isSelfConnect(handle)) {
        socket.reset();
        safeCall(option.failedCallback);
      } else {
        complete(std::move(socket), option.processCallbacks, option.completedCallback);
      }
      return;
    case sys::ConnectStart::Failed:
      socket.reset();
      safeCall(option.failedCallback);
      return;
    case sys::ConnectStart::InProgress: break;
  }
  // One-shot write interest: the first writability wakes the loop once, and checkPending does the
  // rest and removes the channel.
  loop->addChannel(handle, sys::kWrite | sys::kOneShot, &wakeOnly);
  const uint64_t sequence = work.nextSequence++;
  // The timer only hands over to this thread; a connect that ended meanwhile
  // (or a newer one on a reused handle) is told apart by its sequence.
  std::weak_ptr<EventLoop> weakLoop = loop;
  std::weak_ptr<ConnectorWorkInfo> weakWork = work.shared_from_this();
  // Weak pointers let the timer fire after the connector is gone without keeping loop or work
  // alive; expire itself runs only on the worker.
  const uint64_t timer =
      work.timers->add(option.timeout, std::chrono::milliseconds(0), [weakLoop, weakWork, handle, sequence] {
        auto loop = weakLoop.lock();
        if (!loop) return;
        loop->queueInLoop([weakLoop, weakWork, handle, sequence] {
          auto loop = weakLoop.lock();
          auto work = weakWork.lock();
          if (loop && work) expire(loop, *work, handle, sequence);
        });
      });
  work.pending.emplace(handle, PendingConnect{std::move(socket), work.timers->now(), option.timeout, sequence, timer,
                                              std::move(option.completedCallback), std::move(option.failedCallback),
                                              std::move(option.processCallbacks)});
}

// A timeoutMs of 0 makes the poll a non-blocking check. Handles are copied out first because
// finished entries are erased while ready is walked.
void AsyncConnectorDetail::checkPending(const EventLoop::Ptr& loop, ConnectorWorkInfo& work, int timeoutMs) {
  if (work.pending.empty()) return;
  std::vector<sys::Handle> handles, ready;
  handles.reserve(work.pending.size());
  for (const auto& [handle, p] : work.pending) handles.push_back(handle);
  sys::pollWritable(handles, timeoutMs, ready);
  for (sys::Handle handle : ready) {
    auto it = work.pending.find(handle);
    if (it == work.pending.end()) continue;
    PendingConnect p = std::move(it->second);
    work.pending.erase(it);
    // Cancelling first means a later timer finds no entry; one already queued is stopped by
    // expire's lookup.
    stopTimer(work, p);
    loop->removeChannel(handle);
    int socketError = 0;
    // Writability alone is not success: a failed query, a socket error or a self-connect all end
    // in the failed callback.
    if (!sys::pendingError(handle, &socketError) || socketError != 0 || sys::isSelfConnect(handle)) {
      p.socket.reset();
      safeCall(p.failed);
      continue;
    }
    complete(std::move(p.socket), p.process, p.completed);
  }
}

void AsyncConnectorDetail::expire(const EventLoop::Ptr& loop, ConnectorWorkInfo& work, sys::Handle handle,
                                  uint64_t sequence) {
  auto it = work.pending.find(handle);
  // Nothing to do when the connect already ended, or when the handle now belongs to a newer
  // connect with another sequence.
  if (it == work.pending.end() || it->second.sequence != sequence) return;
  PendingConnect p = std::move(it->second);
  work.pending.erase(it);
  loop->removeChannel(handle);
  p.socket.reset();
  safeCall(p.failed);
}

}  // namespace kzu::net::detail
