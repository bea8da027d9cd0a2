// Collects the networking core's log lines for the life of the object.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/Log.h"

namespace kzu::test {

class NetLogCapture {
 public:
  NetLogCapture()
      : sink_(
            [this](const log::Record& r) {
              std::lock_guard lock(mutex_);
              lines_.emplace_back(r.text);
            },
            {"net"}) {}
  NetLogCapture(const NetLogCapture&) = delete;
  NetLogCapture& operator=(const NetLogCapture&) = delete;

  // How many lines hold `text`.
  size_t count(const std::string& text) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  std::string all() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& line : lines_) out += line + "\n";
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  log::ScopedSink sink_;  // last: removed before the lines it fills
};

}  // namespace kzu::test
