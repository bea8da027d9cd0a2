/*
 * Runs submitted tasks in FIFO order on a fixed set of at least one worker thread. stop() closes
 * the queue, lets the workers drain what is already queued, then joins them.
 */
#include "download/ThreadPool.h"

#include <algorithm>
#include <stdexcept>

namespace dl {

ThreadPool::ThreadPool(int threads) {
  for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) throw std::runtime_error("submit on stopped ThreadPool");
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void ThreadPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopped_ || !tasks_.empty(); });
      // The queue can be empty here only after stop(), so each worker exits once every queued task
      // has run.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace dl
