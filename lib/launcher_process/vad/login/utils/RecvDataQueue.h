// Cuts the gate's byte stream into packets: the text between a '#' and the
// next '!'. Thread-safe; one mutex guards the pending text and the queue.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>

class RecvDataQueue {
 public:
  // Default cap on text held without a '!'.
  static constexpr size_t kDefaultPendingCap = 1024 * 1024;

  explicit RecvDataQueue(size_t pendingCap = kDefaultPendingCap) : cap_(pendingCap) {}

  // Appends received bytes and queues every packet they complete. Returns
  // false when the text still waiting for a '!' grows past the cap: the peer
  // is not speaking the protocol and the session should end. The pending
  // text is dropped in that case.
  bool Append(std::string_view data);
  // Takes the oldest complete packet; false when none is queued.
  bool Pop(std::string& packet);
  // Drops the held text and every packet not yet taken.
  void Clear();
  size_t PendingSize() const;

 private:
  mutable std::mutex mutex_;
  std::string pending_;
  std::deque<std::string> packets_;
  size_t cap_;
};
