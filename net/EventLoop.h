// One readiness loop, run by exactly one thread after bindCurrentThread().
//
// Each iteration: wait for readiness, deliver it to channels, run functors
// queued by other threads, run the after-loop functors of this iteration, grow
// the event buffer when it filled up, run due timers.
// Other threads reach a loop only through runInLoop and wakeup.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "net/Channel.h"
#include "net/base/NonCopyable.h"
#include "net/base/TimerMgr.h"
#include "net/sys/SocketOps.h"

namespace kzu::net {

class TcpConnection;

namespace detail {
// Wakes a blocked loop; what it reads is only the wake-up counter.
class WakeupChannel : public Channel {
 public:
  explicit WakeupChannel(sys::WakeupSignal& signal) : signal_(signal) {}
  void onSendReady() override {}
  void onRecvReady(bool) override { signal_.drain(); }
  void onClose() override {}

 private:
  sys::WakeupSignal& signal_;
};
}  // namespace detail

class EventLoop : public base::NonCopyable, public std::enable_shared_from_this<EventLoop> {
 public:
  using Ptr = std::shared_ptr<EventLoop>;
  using UserFunctor = std::function<void()>;

  static constexpr size_t kInitialEventBuffer = 1024;
  static constexpr size_t kEventBufferGrowth = 128;
  static constexpr uint32_t kNoThread = 0xFFFFFFFFu;

  // `timers` is the service whose clock the loop's timers keep (null: the
  // process-wide one).
  explicit EventLoop(std::shared_ptr<TimerService> timers = nullptr);
  ~EventLoop();
  static Ptr Create(std::shared_ptr<TimerService> timers = nullptr) {
    return std::make_shared<EventLoop>(std::move(timers));
  }

  // One iteration; throws CommonException when called off the loop thread.
  void runOnce(int64_t timeoutMs);
  // From another thread: makes a blocked runOnce() return early. At most one
  // wake-up is outstanding per iteration; returns whether this call posted it.
  bool wakeup();
  // Runs `f` now on the loop thread, else queues it and wakes the loop.
  // Throws std::runtime_error when the loop was never bound to a thread.
  void runInLoop(UserFunctor f);
  // Always queues `f` for the next iteration, from any thread.
  void queueInLoop(UserFunctor f);
  // Loop thread only: `f` runs at the end of the current iteration.
  void runAfterLoop(UserFunctor f);
  // The first caller becomes the loop thread; later calls change nothing.
  void bindCurrentThread();
  bool isInLoopThread() const;
  uint32_t selfThreadId() const { return selfThreadId_.load(); }

  // Socket map, loop thread only. The map keeps idle connections alive.
  std::shared_ptr<TcpConnection> findConnection(sys::Handle socket) const;
  void addConnection(sys::Handle socket, std::shared_ptr<TcpConnection> connection);
  void removeConnection(sys::Handle socket);
  size_t connectionCount() const { return connections_.size(); }

  // Readiness registration, loop thread only. `channel` must outlive its registration.
  bool addChannel(sys::Handle handle, uint32_t interest, Channel* channel);
  bool modifyChannel(sys::Handle handle, uint32_t interest, Channel* channel);
  void removeChannel(sys::Handle handle);

  const base::TimerMgr::Ptr& getTimerMgr() const { return timerMgr_; }
  size_t eventBufferSize() const { return events_.size(); }

  // After the loop thread has ended: drops connections and queued functors,
  // which hold the loop and would otherwise keep each other alive. Functors
  // queued later are dropped at once, on the queuing thread.
  void releaseAfterThreadEnd();

 private:
  void checkInLoopThread() const;

  sys::Poller poller_;
  sys::WakeupSignal wakeupSignal_;
  detail::WakeupChannel wakeupChannel_;
  std::atomic<bool> inBlock_{true};
  std::atomic<bool> wakeupPosted_{false};

  std::mutex asyncMutex_;
  std::vector<UserFunctor> asyncFunctors_;
  bool ended_ = false;  // guarded by asyncMutex_
  std::vector<UserFunctor> afterLoopFunctors_;
  std::vector<UserFunctor> swapFunctors_;

  std::vector<sys::ReadyEvent> events_;
  std::atomic<uint32_t> selfThreadId_{kNoThread};
  std::atomic<bool> initialized_{false};

  std::unordered_map<sys::Handle, std::shared_ptr<TcpConnection>> connections_;
  base::TimerMgr::Ptr timerMgr_;
};

}  // namespace kzu::net
