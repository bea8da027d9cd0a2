// The local channel a game client reports through, standing where the
// Windows copy-data message to the page window stood: a datagram socket
// named after the callback window id. One datagram is one record:
//   identifier (dwData, unsigned 32-bit little-endian), then the data block.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace GameInterface {

class CopyDataChannel {
 public:
  using Handler = std::function<void(uint32_t identifier, const std::string& data)>;

  // Where the channel of a window lives: $XDG_RUNTIME_DIR (else /tmp)/kzu-copydata-<window>.sock.
  static std::filesystem::path PathFor(uint32_t window);

  CopyDataChannel() = default;
  ~CopyDataChannel();
  CopyDataChannel(const CopyDataChannel&) = delete;
  CopyDataChannel& operator=(const CopyDataChannel&) = delete;

  // Opens the channel for `window` (closing an open one for another window)
  // and calls `handler` on the channel's thread for every record. Only
  // processes of this user can write to it. False when it cannot be opened.
  bool Open(uint32_t window, Handler handler);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  uint32_t Window() const { return window_; }

  // Sends one record to a window's channel (what a game client does).
  static bool Send(uint32_t window, uint32_t identifier, const std::string& data);

 private:
  int fd_ = -1;
  uint32_t window_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::filesystem::path path_;
};

}  // namespace GameInterface
