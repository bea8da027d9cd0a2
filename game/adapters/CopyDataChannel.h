// The local channel a game client reports through, standing where the
// Windows copy-data message to the page window stood: a datagram socket
// named after the callback window id. One datagram is one record:
//   identifier (dwData, unsigned 32-bit little-endian), then the data block.
//
// The socket lives in a folder of its own that only this user can enter,
// made with a random name under $XDG_RUNTIME_DIR (else the temp folder) and
// removed on Close. The client learns the folder from its environment
// (kFolderVariable) and the window id from its command line.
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

  // Environment variable that names the channel folder to a started client.
  static constexpr const char* kFolderVariable = "KZU_COPYDATA_DIR";

  // The socket of `window` inside a channel folder: <folder>/<window>.sock.
  static std::filesystem::path SocketIn(const std::filesystem::path& folder, uint32_t window);

  CopyDataChannel() = default;
  ~CopyDataChannel();
  CopyDataChannel(const CopyDataChannel&) = delete;
  CopyDataChannel& operator=(const CopyDataChannel&) = delete;

  // Opens the channel for `window` (closing an open one first) and calls
  // `handler` on the channel's thread for every record. False when it
  // cannot be opened.
  bool Open(uint32_t window, Handler handler);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  uint32_t Window() const { return window_; }
  // The channel's private folder; empty while closed.
  const std::filesystem::path& Folder() const { return folder_; }

  // Sends one record to a window's channel in `folder` (what a game client does).
  static bool Send(const std::filesystem::path& folder, uint32_t window, uint32_t identifier, const std::string& data);

 private:
  int fd_ = -1;
  uint32_t window_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::filesystem::path folder_;
};

}  // namespace GameInterface
