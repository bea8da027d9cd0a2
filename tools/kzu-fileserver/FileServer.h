// The file request server behind kzu-fileserver.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/FileRequestCodec.h"
#include "net/TcpAcceptor.h"
#include "net/TcpService.h"

namespace kzu::fileserver {

enum class Fault { None, Close, Short, Misaligned, Hang };
bool parseFault(const std::string& text, Fault& fault);

// The file under `root` that `path` names, or nullopt when the path is empty,
// absolute, holds "..", a backslash or a NUL, or leaves the root through a link.
std::optional<std::filesystem::path> resolveServedPath(const std::filesystem::path& root, const std::string& path);

class FileServer {
 public:
  struct Config {
    std::filesystem::path root;
    std::string listenIp = "127.0.0.1";
    uint16_t port = 0;
    std::string indexName;  // served for an empty path
    size_t threads = 2;
    Fault fault = Fault::None;
    std::string key;
    // A request must arrive whole within this time and size.
    std::chrono::milliseconds requestDeadline{10000};
    size_t maxRequestSize = 64 * 1024;
    // A file whose response would be larger than a client takes is not sent.
    size_t maxResponseSize = net::filerequest::kMaxResponseSize;
    // A reply must leave within base + perMiB for each MiB of it, or the
    // connection closes and the reply is dropped: a client that never reads
    // holds no memory for long. The defaults give a 16 MiB reply 84 s, so a
    // client that reads at 200 KB/s still gets it whole.
    std::chrono::milliseconds replyDrainBase{20000};
    std::chrono::milliseconds replyDrainPerMiB{4000};
    // The replies waiting for slow readers, all connections together, hold at
    // most this many bytes: past it the oldest waiting reply is dropped (its
    // connection closed) with a log line. At least one largest reply fits.
    size_t maxHeldBytes = 128 * 1024 * 1024;
  };

  explicit FileServer(Config config);
  ~FileServer();
  // Throws when the key is not 32 bytes or the address cannot be bound.
  void start();
  void stop();
  uint16_t port() const { return acceptor_ ? acceptor_->port() : 0; }

 private:
  void onEnter(const net::TcpConnection::Ptr& connection);
  std::string answer(const std::string& peer, const std::string& request, const std::string& path);
  void logLine(const std::string& line);
  std::chrono::milliseconds drainDeadline(size_t replySize) const;

  // Counts a reply of `bytes` for `connection` as held until release(ticket);
  // drops the oldest held replies first when the total would pass the cap.
  std::uint64_t hold(const net::TcpConnection::Ptr& connection, size_t bytes);
  void release(std::uint64_t ticket);

  struct Held {
    std::weak_ptr<net::TcpConnection> connection;
    size_t bytes = 0;
  };

  Config config_;
  std::mutex heldMutex_;
  std::map<std::uint64_t, Held> held_;  // by ticket: oldest first
  std::uint64_t nextTicket_ = 1;
  size_t heldBytes_ = 0;
  net::IOThreadTcpService::Ptr service_;
  net::TcpAcceptor::Ptr acceptor_;
  std::mutex logMutex_;
};

}  // namespace kzu::fileserver
