/*
 * Serves files to clients that send an encrypted request and get an encrypted reply, or a
 * configured fault. start creates the worker service and acceptor, and onEnter wires each
 * connection's callbacks around a ConnectionState they share. Data is buffered until
 * fr::tryDecodeRequest yields a path; answer then builds the reply, which is sent before the
 * connection closes. A request deadline, then a drain deadline scaled by reply size, close
 * connections that stall. hold and release cap the bytes waiting in unsent replies across all
 * connections, and logLine keeps output lines whole.
 */
#include "tools/kzu-fileserver/FileServer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "net/FileRequestCodec.h"

namespace kzu::fileserver {

namespace fs = std::filesystem;
namespace fr = net::filerequest;

// Matching is exact and case-sensitive; on false, fault is left unchanged.
bool parseFault(const std::string& text, Fault& fault) {
  static const std::pair<const char*, Fault> kNames[] = {{"none", Fault::None},
                                                         {"close", Fault::Close},
                                                         {"short", Fault::Short},
                                                         {"misaligned", Fault::Misaligned},
                                                         {"hang", Fault::Hang}};
  for (const auto& [name, value] : kNames) {
    if (text == name) {
      fault = value;
      return true;
    }
  }
  return false;
}

std::optional<fs::path> resolveServedPath(const fs::path& root, const std::string& path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos ||
      path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  fs::path relative(path);
  // Any ".." component is refused before the file system is consulted.
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  // The root must exist, since canonical fails otherwise.
  fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path full = fs::weakly_canonical(base / relative, ec);
  if (ec) return std::nullopt;
  // Links may point anywhere; what they reach must still lie under the root.
  auto rel = full.lexically_relative(base);
  // After links are resolved, a relative form starting with ".." means the path left the root, for
  // example through a link to a directory outside it.
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return full;
}

namespace {

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // Two lowercase digits per byte, high nibble first: byte 0x3A becomes "3a".
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Paths come from the network: keep log lines printable.
std::string printable(const std::string& text) {
  std::string out;
  // Only the first 200 bytes are kept; control bytes and DEL become '?', and bytes from 0x80 up
  // pass unchanged.
  for (unsigned char c : text.substr(0, 200)) out += (c >= 0x20 && c != 0x7F) ? char(c) : '?';
  return out;
}

// received gathers request bytes across data callbacks, and answered makes later data ignored.
// deadline holds the current timer, first for the request and then for draining. heldTicket is
// atomic because both the send-complete and disconnect callbacks exchange it with 0, so only one
// of them releases it.
struct ConnectionState {
  std::string received;
  bool answered = false;
  kzu::base::TimerMgr::TimerPtr deadline;
  std::atomic<std::uint64_t> heldTicket{0};  // 0: no reply held
};

}  // namespace

FileServer::FileServer(Config config) : config_(std::move(config)) {}
FileServer::~FileServer() { stop(); }

void FileServer::start() {
  // The key is checked before any thread or socket exists.
  if (config_.key.size() != fr::kKeySize) throw std::runtime_error("file_request_key must be 32 bytes");
  service_ = net::IOThreadTcpService::Create();
  service_->startWorkerThread(config_.threads == 0 ? 1 : config_.threads);
  acceptor_ = net::TcpAcceptor::Create();
  acceptor_->start(config_.listenIp, config_.port, 512, [this](net::TcpSocket::Ptr socket) {
    socket->setNodelay();
    net::ConnectionOption option;
    // The connection's receive buffer is bounded by the same limit as the request.
    option.maxRecvBufferSize = static_cast<int32_t>(config_.maxRequestSize);
    option.enterCallbacks.push_back([this](const net::TcpConnection::Ptr& c) { onEnter(c); });
    service_->addTcpConnection(std::move(socket), std::move(option));
  });
}

void FileServer::stop() {
  // The pointers are reset, so a second call, such as the destructor's after an explicit stop,
  // does nothing.
  if (acceptor_) acceptor_->stop();
  if (service_) service_->stopWorkerThread();
  acceptor_.reset();
  service_.reset();
}

void FileServer::onEnter(const net::TcpConnection::Ptr& connection) {
  auto state = std::make_shared<ConnectionState>();
  std::weak_ptr<net::TcpConnection> weak = connection;
  // Under Hang no request deadline is set, so the connection stays open until the peer leaves.
  if (config_.fault != Fault::Hang) {
    // The timer captures a weak pointer so that it does not keep the connection alive.
    state->deadline = connection->getEventLoop()->getTimerMgr()->addTimer(config_.requestDeadline, [weak] {
      if (auto c = weak.lock()) c->postDisConnect();
    });
  }
  connection->setDisConnectCallback([this, state](const net::TcpConnection::Ptr&) {
    // A disconnect before the send finished releases the reply's held bytes here.
    if (state->deadline) state->deadline->cancel();
    release(state->heldTicket.exchange(0));
  });
  connection->setDataCallback([this, state, weak](kzu::base::BasePacketReader& reader) {
    auto c = weak.lock();
    if (!c || state->answered) {
      reader.skipAll();
      return;
    }
    state->received.append(reader.currentBuffer(), reader.getLeft());
    reader.skipAll();
    if (state->received.size() > config_.maxRequestSize) {
      logLine("request from " + c->getIP() + " refused: too large");
      c->postDisConnect();
      return;
    }
    auto path = fr::tryDecodeRequest(config_.key, state->received);
    // An incomplete request waits for more data.
    if (!path) return;
    // Marking the connection answered first makes any further data from it discarded.
    state->answered = true;
    if (state->deadline) state->deadline->cancel();
    std::string reply = answer(c->getIP(), state->received, *path);
    // Hang leaves the connection open with no timer and no reply.
    if (config_.fault == Fault::Hang) return;
    // Only the Close fault gives an empty reply, and it closes at once.
    if (reply.empty()) {
      c->postDisConnect();
      return;
    }
    auto drain = drainDeadline(reply.size());
    // Replaces the request deadline, which was cancelled above.
    state->deadline = c->getEventLoop()->getTimerMgr()->addTimer(drain, [this, weak, drain] {
      auto conn = weak.lock();
      if (!conn) return;
      logLine("reply to " + conn->getIP() + " not taken within " + std::to_string(drain.count()) +
              " ms: connection closed");
      conn->postDisConnect();
    });
    // Holding this reply may close other connections whose replies are older.
    state->heldTicket = hold(c, reply.size());
    // Closing after the last byte went out tells the client the reply is whole.
    c->send(std::move(reply), [this, weak, state] {
      if (state->deadline) state->deadline->cancel();
      release(state->heldTicket.exchange(0));
      if (auto conn = weak.lock()) conn->postDisConnect();
    });
  });
}

std::string FileServer::answer(const std::string& peer, const std::string& request, const std::string& path) {
  std::string line =
      "request from " + peer + " iv=" + hex(request.substr(0, fr::kIvSize)) + " path=\"" + printable(path) + "\" -> ";
  switch (config_.fault) {
    // Faults return before the file system is touched; Short and Misaligned send raw 'x' bytes
    // without encoding.
    case Fault::Close: logLine(line + "closed (fault)"); return {};
    case Fault::Short: logLine(line + "10 bytes (fault)"); return std::string(10, 'x');
    case Fault::Misaligned: logLine(line + "20 bytes (fault)"); return std::string(20, 'x');
    case Fault::Hang: logLine(line + "no answer (fault)"); return {};
    case Fault::None: break;
  }
  // An empty path falls back to indexName; if that is empty too, the answer is "not found".
  std::string name = path.empty() ? config_.indexName : path;
  std::string content;
  auto file = resolveServedPath(config_.root, name);
  std::error_code ec;
  if (name.empty()) {
    logLine(line + "not found (empty path)");
  } else if (!file) {
    logLine(line + "refused");
  } else if (!fs::is_regular_file(*file, ec)) {
    logLine(line + "not found");
  } else if (auto size = fs::file_size(*file, ec); ec || fr::responseSize(size) > config_.maxResponseSize) {
    logLine(line + "too large, not sent");
  } else {
    std::ifstream in(*file, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    logLine(line + std::to_string(content.size()) + " bytes");
  }
  // Each outcome that is not a fault is encoded, with empty content when the file was not read.
  return fr::encodeResponse(config_.key, content);
}

std::uint64_t FileServer::hold(const net::TcpConnection::Ptr& connection, size_t bytes) {
  std::vector<std::pair<Held, size_t>> dropped;  // and the total held before
  std::uint64_t ticket;
  {
    std::lock_guard lock(heldMutex_);
    // Oldest tickets go first until the new reply fits. With a cap of 128 MiB, held replies of 60
    // and 40 MiB and a new 50 MiB reply, dropping the 60 leaves 90 and stops. The loop ends once
    // nothing is held, so a reply larger than the cap is still held.
    while (!held_.empty() && heldBytes_ + bytes > config_.maxHeldBytes) {
      auto oldest = held_.begin();
      dropped.emplace_back(oldest->second, heldBytes_);
      heldBytes_ -= oldest->second.bytes;
      held_.erase(oldest);
    }
    // Tickets start at 1, so 0 can mean that no reply is held.
    ticket = nextTicket_++;
    held_.emplace(ticket, Held{connection, bytes});
    heldBytes_ += bytes;
  }
  // Logging and closing happen after the lock is released.
  for (const auto& [reply, total] : dropped) {
    auto conn = reply.connection.lock();
    if (!conn) continue;
    logLine("reply to " + conn->getIP() + " dropped: " + std::to_string(total) + " bytes held for slow readers, cap " +
            std::to_string(config_.maxHeldBytes) + ": connection closed");
    conn->postDisConnect();
  }
  return ticket;
}

void FileServer::release(std::uint64_t ticket) {
  // 0 comes from an exchange that found the ticket already released.
  if (ticket == 0) return;
  std::lock_guard lock(heldMutex_);
  auto it = held_.find(ticket);
  if (it == held_.end()) return;  // dropped for the cap already
  heldBytes_ -= it->second.bytes;
  held_.erase(it);
}

std::chrono::milliseconds FileServer::drainDeadline(size_t replySize) const {
  const size_t mib = 1024 * 1024;
  // Rounds up to whole MiB: a 1-byte reply gets 20 + 4 = 24 s, and 5 MiB plus 1 byte counts as 6
  // MiB, giving 44 s.
  return config_.replyDrainBase + config_.replyDrainPerMiB * int64_t((replySize + mib - 1) / mib);
}

void FileServer::logLine(const std::string& line) {
  // The lock keeps lines from worker threads whole, and the flush lets a reader of stdout see each
  // line at once.
  std::lock_guard lock(logMutex_);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace kzu::fileserver
