#include "lib/launcher_process/vad/login/utils/RecvDataQueue.h"

bool RecvDataQueue::Append(std::string_view data) {
  std::lock_guard<std::mutex> lock(mutex_);
  // What was held before has no '!' (every '!' is cut away below), so only
  // the new bytes are searched: a peer that trickles text costs linear time.
  size_t scan = pending_.size();
  pending_.append(data);
  size_t cut = 0;
  for (;;) {
    size_t bang = pending_.find('!', scan);
    if (bang == std::string::npos) break;
    // The packet starts after the last '#' before the '!'; text with no '#'
    // in front of its '!' is noise and goes. The '#' is looked for only since
    // the previous '!': a run of '!' after a long text without '#' would
    // otherwise search that text again for every one of them.
    std::string_view segment(pending_.data() + cut, bang - cut);
    size_t hash = segment.rfind('#');
    if (hash != std::string_view::npos) packets_.emplace_back(segment.substr(hash + 1));
    cut = scan = bang + 1;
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

void RecvDataQueue::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.clear();
  packets_.clear();
}

size_t RecvDataQueue::PendingSize() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}
