// A fixed set of worker threads serving a task queue (the slices of a download).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dl {

class ThreadPool {
 public:
  explicit ThreadPool(int threads);
  // Stops and joins.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Throws std::runtime_error("submit on stopped ThreadPool") after stop().
  void submit(std::function<void()> task);
  // Lets the workers finish the queued tasks, then joins them. Idempotent.
  void stop();

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace dl
