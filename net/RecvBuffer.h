// Receive buffer of a connection: unread bytes between a read and a write
// position. It starts at min(maximum, 16384) bytes and, each time it is full,
// grows along a tanh curve toward the maximum, so idle connections stay small.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace kzu::net::detail {

class RecvBuffer {
 public:
  static constexpr size_t kInitialLimit = 16384;

  explicit RecvBuffer(size_t maxSize)
      : maxSize_(maxSize), initialSize_(maxSize < kInitialLimit ? maxSize : kInitialLimit), data_(initialSize_) {}

  // Size after one more growth step from `counter` (the counter is advanced).
  static size_t grownSize(size_t initial, size_t maximum, double& counter) {
    counter += 0.2;
    auto size = static_cast<size_t>(double(initial) + double(maximum - initial) * std::tanh(counter));
    return size > maximum ? maximum : size;
  }

  const char* readPtr() const { return data_.data() + readPos_; }
  size_t readable() const { return writePos_ - readPos_; }
  char* writePtr() { return data_.data() + writePos_; }
  size_t writable() const { return data_.size() - writePos_; }
  size_t capacity() const { return data_.size(); }

  void consume(size_t count) {
    readPos_ += count;
    if (readPos_ == writePos_) readPos_ = writePos_ = 0;
  }
  void produced(size_t count) { writePos_ += count; }

  // Moves unread bytes to the front and grows a full buffer that is below its
  // maximum. Returns whether there is free room afterwards.
  bool makeRoom() {
    if (readPos_ != 0) {
      std::memmove(data_.data(), data_.data() + readPos_, readable());
      writePos_ -= readPos_;
      readPos_ = 0;
    }
    if (writable() == 0 && data_.size() < maxSize_) {
      size_t next = grownSize(initialSize_, maxSize_, growth_);
      if (next > data_.size()) data_.resize(next);
    }
    return writable() > 0;
  }

  void release() {
    std::vector<char>().swap(data_);
    readPos_ = writePos_ = 0;
  }

 private:
  size_t maxSize_;
  size_t initialSize_;
  std::vector<char> data_;
  size_t readPos_ = 0;
  size_t writePos_ = 0;
  double growth_ = 0.0;
};

}  // namespace kzu::net::detail
