#include "net/TcpService.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "net/Exceptions.h"
#include "net/base/WaitGroup.h"
#include "net/base/NetLog.h"

namespace kzu::net::detail {

TcpServiceDetail::~TcpServiceDetail() { stopWorkerThread(); }

void TcpServiceDetail::startWorkerThread(size_t threadNum, FrameCallback frameCallback) {
  std::lock_guard serviceLock(serviceMutex_);
  std::lock_guard listLock(loopListMutex_);
  if (threadNum == 0) throw std::runtime_error("thread num is zero");
  if (!loops_.empty()) throw std::runtime_error("worker thread already started");

  auto runFlag = std::make_shared<std::atomic<bool>>(true);
  runFlag_ = runFlag;
  auto started = base::WaitGroup::Create();
  for (size_t i = 0; i < threadNum; ++i) {
    auto data = std::make_shared<IOLoopData>();
    data->loop = EventLoop::Create();
    started->add(1);
    data->thread =
        std::thread([loop = data->loop, releaseOnExit = data->releaseOnExit, runFlag, started, frameCallback] {
          loop->bindCurrentThread();
          started->done();
          const auto& timers = loop->getTimerMgr();
          while (runFlag->load()) {
            int64_t wait = kMaxWaitMs;
            if (!timers->isEmpty()) wait = std::min<int64_t>(wait, timers->nearLeftTime().count());
            // A throwing user callback must not take the whole I/O thread down.
            base::runIsolated("io thread", [&] {
              loop->runOnce(wait);
              if (frameCallback) frameCallback(loop);
            });
          }
          // Connections and the loop hold each other; break the cycle here when
          // no joining thread will.
          if (releaseOnExit->load()) loop->releaseAfterThreadEnd();
        });
    loops_.push_back(std::move(data));
  }
  started->wait();
}

void TcpServiceDetail::stopWorkerThread() {
  std::vector<EventLoop::Ptr> ended;
  {
    std::lock_guard serviceLock(serviceMutex_);
    std::vector<std::shared_ptr<IOLoopData>> loops;
    {
      std::lock_guard listLock(loopListMutex_);
      loops.swap(loops_);
    }
    if (loops.empty()) return;
    runFlag_->store(false);
    for (const auto& data : loops) data->loop->wakeup();
    for (const auto& data : loops) {
      if (!data->thread.joinable()) continue;
      if (data->loop->isInLoopThread()) {
        // Stopped from one of our own callbacks (the last owner let go there):
        // this thread cannot wait for itself; it ends when the callback returns.
        data->releaseOnExit->store(true);
        data->thread.detach();
        continue;
      }
      data->thread.join();
      ended.push_back(data->loop);
    }
    runFlag_.reset();
  }
  // Outside our lock: releasing answers queued connections, and their failed
  // callbacks may call back into this service.
  for (const auto& loop : ended) loop->releaseAfterThreadEnd();
}

EventLoop::Ptr TcpServiceDetail::pickLoop(bool sameThread) {
  std::lock_guard listLock(loopListMutex_);
  if (loops_.empty()) return nullptr;
  if (sameThread) {
    for (const auto& data : loops_) {
      if (data->loop->isInLoopThread()) return data->loop;
    }
    return nullptr;
  }
  std::uniform_int_distribution<size_t> pick(0, loops_.size() - 1);
  return loops_[pick(random_)]->loop;
}

EventLoop::Ptr TcpServiceDetail::getRandomEventLoop() { return pickLoop(false); }

void TcpServiceDetail::addTcpConnection(TcpSocket::Ptr socket, ConnectionOption option) {
  EventLoop::Ptr loop = pickLoop(option.forceSameThreadLoop);
  if (!loop) throw CommonException("event loop is null");
  if (option.maxRecvBufferSize <= 0) throw CommonException("buffer size is zero");
  if (option.useTLS) throw std::runtime_error("not enable ssl");

  auto enterCallbacks = std::move(option.enterCallbacks);
  auto connection = TcpConnection::Create(
      std::move(socket), static_cast<size_t>(option.maxRecvBufferSize),
      [enterCallbacks](const TcpConnection::Ptr& conn) {
        for (const auto& cb : enterCallbacks) {
          if (cb) cb(conn);
        }
      },
      loop, std::move(option.failedCallback));
  // Whoever drops the entry without running it (a loop that stopped first)
  // answers the connection with its failed callback: it is never just lost.
  struct PendingEntry {
    TcpConnection::Ptr connection;
    ~PendingEntry() {
      if (connection) connection->abandonEntry();
    }
  };
  auto entry = std::make_shared<PendingEntry>();
  entry->connection = std::move(connection);
  loop->runInLoop([entry] {
    auto joining = std::move(entry->connection);
    entry->connection = nullptr;
    joining->onEnterEventLoop();
  });
}

}  // namespace kzu::net::detail
