#include "support/TimerService.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <system_error>

namespace kzu {

TimerService::TimerService(bool fake) : fake_(fake) {}

TimerService::~TimerService() {
  // Only fake services end (the system one is never destroyed). What the
  // callbacks captured is released outside the lock: it may cancel timers.
  decltype(entries_) entries;
  {
    std::lock_guard lock(mutex_);
    entries.swap(entries_);
  }
}

const std::shared_ptr<TimerService>& TimerService::system() {
  // Leaked on purpose: timers are cancelled from static destructors at exit.
  static const auto* service = new std::shared_ptr<TimerService>(new TimerService(false));
  return *service;
}

std::shared_ptr<TimerService> TimerService::createFake() {
  return std::shared_ptr<TimerService>(new TimerService(true));
}

TimerService::TimePoint TimerService::now() const {
  if (!fake_) return Clock::now();
  return TimePoint(std::chrono::nanoseconds(fakeNow_.load()));
}

TimerService::TimerId TimerService::add(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                                        Callback callback) {
  auto entry = std::make_shared<Entry>();
  entry->callback = std::move(callback);
  entry->period = period.count() > 0 ? period : std::chrono::milliseconds(0);
  entry->due = now() + (delay.count() > 0 ? delay : std::chrono::milliseconds(0));
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    if (!fake_ && !threadStarted_) startThreadLocked();
    id = nextId_++;
    pushLocked(id, *entry);
    entries_.emplace(id, std::move(entry));
  }
  changed_.notify_one();
  return id;
}

bool TimerService::cancel(TimerId id) {
  Callback spent;
  std::unique_lock lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  std::shared_ptr<Entry> entry = std::move(it->second);
  entries_.erase(it);
  entry->cancelled = true;
  if (entry->running) {
    // From inside its own callback: released by runLocked once it returns.
    if (entry->runner == std::this_thread::get_id()) {
      entry->releaseAfterRun = true;
      return true;
    }
    idle_.wait(lock, [&] { return !entry->running; });
  }
  spent = std::move(entry->callback);
  entry->callback = nullptr;
  lock.unlock();
  // `spent` goes here, outside the lock: its captures may cancel timers.
  return true;
}

bool TimerService::isActive(TimerId id) const {
  std::lock_guard lock(mutex_);
  return entries_.count(id) != 0;
}

size_t TimerService::activeCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void TimerService::advance(std::chrono::milliseconds by) {
  if (!fake_) throw std::logic_error("advance() needs a fake clock");
  std::lock_guard advancing(advanceMutex_);
  const int64_t target = fakeNow_.load() + std::chrono::nanoseconds(by).count();
  std::unique_lock lock(mutex_);
  for (;;) {
    TimerId id = 0;
    auto entry = earliestLocked(&id);
    if (!entry) break;
    const int64_t due = std::chrono::nanoseconds(entry->due.time_since_epoch()).count();
    if (due > target) break;
    if (due > fakeNow_.load()) fakeNow_.store(due);
    runLocked(lock, id, std::move(entry));
  }
  if (target > fakeNow_.load()) fakeNow_.store(target);
}

void TimerService::pushLocked(TimerId id, Entry& entry) {
  entry.armed = ++sequence_;
  heap_.push(Due{entry.due, entry.armed, id});
}

std::shared_ptr<TimerService::Entry> TimerService::earliestLocked(TimerId* id) {
  while (!heap_.empty()) {
    const Due top = heap_.top();
    auto it = entries_.find(top.id);
    if (it != entries_.end() && it->second->armed == top.sequence) {
      *id = top.id;
      return it->second;
    }
    heap_.pop();  // cancelled, finished or re-armed since
  }
  return nullptr;
}

void TimerService::runLocked(std::unique_lock<std::mutex>& lock, TimerId id, std::shared_ptr<Entry> entry) {
  heap_.pop();
  entry->running = true;
  entry->runner = std::this_thread::get_id();
  lock.unlock();
  try {
    if (entry->callback) entry->callback();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "timer callback exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "timer callback exception\n");
  }
  Callback spent;
  lock.lock();
  entry->running = false;
  if (entry->cancelled) {
    // Cancelled from another thread: that cancel() is waiting and releases the
    // callback itself, so that it is gone when cancel() returns.
    if (entry->releaseAfterRun) spent = std::move(entry->callback);
  } else if (entry->period.count() == 0) {
    entries_.erase(id);
    spent = std::move(entry->callback);
    entry->callback = nullptr;
  } else {
    // Fixed rate from the due time, but no burst after falling behind.
    const TimePoint current = now();
    entry->due += entry->period;
    if (entry->due < current) entry->due = current;
    pushLocked(id, *entry);
  }
  idle_.notify_all();
  if (spent) {
    // Released outside the lock: the captures may own objects that cancel
    // timers or add new ones when they go.
    lock.unlock();
    spent = nullptr;
    lock.lock();
  }
}

void TimerService::startThreadLocked() {
  try {
    std::thread([this] { threadMain(); }).detach();
  } catch (const std::system_error&) {
    throw std::runtime_error("Failed to create timer");
  }
  threadStarted_ = true;
}

void TimerService::threadMain() {
  std::unique_lock lock(mutex_);
  for (;;) {
    TimerId id = 0;
    auto entry = earliestLocked(&id);
    if (!entry) {
      changed_.wait(lock);
      continue;
    }
    if (entry->due > Clock::now()) {
      // A copy: the entry may be re-armed while we wait.
      const TimePoint wakeAt = entry->due;
      changed_.wait_until(lock, wakeAt);
      continue;
    }
    runLocked(lock, id, std::move(entry));
  }
}

}  // namespace kzu
