// Collects the networking core's log lines for the life of the object.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/NetLog.h"

namespace kzu::test {

class NetLogCapture {
 public:
  NetLogCapture() {
    previous_ = base::setNetLogSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~NetLogCapture() { base::setNetLogSink(std::move(previous_)); }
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
  base::NetLogSink previous_;
};

}  // namespace kzu::test
