// A read cursor over bytes the connection received. The data callback reads from
// it and calls savePos() to mark what it has consumed; bytes after the saved
// position stay in the receive buffer for the next callback.
// The reader does not own the bytes and is valid only during the callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kzu::base {

class BasePacketReader {
 public:
  BasePacketReader(const char* data, size_t size) : data_(data), size_(size) {}
  virtual ~BasePacketReader() = default;

  const char* begin() const { return data_; }
  const char* currentBuffer() const { return data_ + pos_; }
  size_t size() const { return size_; }
  size_t getPos() const { return pos_; }
  size_t getLeft() const { return size_ - pos_; }
  size_t getSavedPos() const { return savedPos_; }

  // Moves the cursor; throws std::out_of_range past the end.
  void addPos(size_t count) {
    if (count > getLeft()) throw std::out_of_range("BasePacketReader: read past end");
    pos_ += count;
  }
  // Marks everything before the cursor as consumed.
  void savePos() { savedPos_ = pos_; }
  // Consumes everything.
  void skipAll() {
    pos_ = size_;
    savePos();
  }

  std::string readBytes(size_t count) {
    const char* from = currentBuffer();
    addPos(count);
    return std::string(from, count);
  }
  uint32_t readUInt32LE() {
    const auto* p = reinterpret_cast<const unsigned char*>(currentBuffer());
    addPos(4);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }

 private:
  const char* data_;
  size_t size_;
  size_t pos_ = 0;
  size_t savedPos_ = 0;
};

}  // namespace kzu::base
