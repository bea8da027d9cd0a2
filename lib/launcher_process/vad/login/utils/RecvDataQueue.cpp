#include "RecvDataQueue.h"

bool RecvDataQueue::Append(std::string_view data) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.append(data);
  size_t cut = 0;
  for (;;) {
    size_t bang = pending_.find('!', cut);
    if (bang == std::string::npos) break;
    // The packet starts after the last '#' before the '!'; text with no '#'
    // in front of its '!' is noise and goes.
    size_t hash = pending_.rfind('#', bang);
    if (hash != std::string::npos && hash >= cut) packets_.emplace_back(pending_, hash + 1, bang - hash - 1);
    cut = bang + 1;
  }
  pending_.erase(0, cut);
  if (pending_.size() > cap_) {
    pending_.clear();
    return false;
  }
  return true;
}

bool RecvDataQueue::Pop(std::string& packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (packets_.empty()) return false;
  packet = std::move(packets_.front());
  packets_.pop_front();
  return true;
}

size_t RecvDataQueue::PendingSize() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}
