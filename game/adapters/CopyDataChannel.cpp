/*
 * Carries records from game clients to the launcher over a Unix datagram socket. Open makes a
 * private folder, binds <folder>/<window>.sock and runs a thread that polls it and hands each
 * datagram's four-byte little-endian identifier and remaining bytes to the handler. Send builds
 * the same layout and sends it from a fresh unbound socket. Close stops the thread, then removes
 * the socket file and the folder.
 */
#include "game/adapters/CopyDataChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace GameInterface {
namespace fs = std::filesystem;

namespace {

bool fillAddress(const fs::path& path, sockaddr_un& addr) {
  std::string p = path.string();
  // The path and its terminating NUL must fit sun_path; on Linux that allows at most 107
  // characters.
  if (p.size() >= sizeof(addr.sun_path)) return false;
  addr = {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

// A fresh folder only this user can enter (mkdtemp makes it 0700 under a
// name nobody can guess or claim first). The first base whose socket path
// fits the address wins.
fs::path makePrivateFolder(uint32_t window) {
  std::vector<fs::path> bases;
  for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* v = std::getenv(var);
    if (v && *v) bases.emplace_back(v);
  }
  bases.emplace_back("/tmp");
  for (const fs::path& base : bases) {
    std::error_code ec;
    if (!fs::is_directory(base, ec)) continue;
    std::string templ = (base / "kzu-copydata-XXXXXX").string();
    sockaddr_un probe;
    // mkdtemp replaces the XXXXXX in place, so the template has the final length; a base whose
    // socket path is too long is skipped before any folder is made.
    if (!fillAddress(CopyDataChannel::SocketIn(templ, window), probe)) continue;
    // When every base fails, the empty path makes Open return false.
    if (::mkdtemp(templ.data())) return templ;
  }
  return {};
}

}  // namespace

fs::path CopyDataChannel::SocketIn(const fs::path& folder, uint32_t window) {
  return folder / (std::to_string(window) + ".sock");
}

CopyDataChannel::~CopyDataChannel() { Close(); }

bool CopyDataChannel::Open(uint32_t window, Handler handler) {
  // Closing first means reopening joins the old thread before a new socket is bound.
  Close();
  fs::path folder = makePrivateFolder(window);
  if (folder.empty()) return false;
  fs::path path = SocketIn(folder, window);
  sockaddr_un addr;
  int fd = fillAddress(path, addr) ? ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    ::rmdir(folder.c_str());
    return false;
  }
  fd_ = fd;
  window_ = window;
  folder_ = folder;
  running_ = true;
  thread_ = std::thread([this, fd, handler = std::move(handler)] {
    std::vector<char> buf(65536);
    while (running_) {
      pollfd p{fd, POLLIN, 0};
      // The 100 ms timeout lets the loop see running_ turn false soon after Close sets it.
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
      // Datagrams shorter than the four-byte identifier, and recv errors (-1), are dropped.
      if (n < 4) continue;
      uint32_t id = 0;
      // Little-endian: bytes 01 02 00 00 give identifier 0x0201.
      for (int i = 0; i < 4; ++i) id |= uint32_t(static_cast<unsigned char>(buf[i])) << (8 * i);
      handler(id, std::string(buf.data() + 4, static_cast<size_t>(n) - 4));
    }
  });
  return true;
}

void CopyDataChannel::Close() {
  if (fd_ < 0) return;
  running_ = false;
  // The join comes before close, so the thread never polls a closed descriptor.
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::unlink(SocketIn(folder_, window_).c_str());
  ::rmdir(folder_.c_str());
  fd_ = -1;
  folder_.clear();
}

bool CopyDataChannel::Send(const fs::path& folder, uint32_t window, uint32_t identifier, const std::string& data) {
  sockaddr_un addr;
  if (!fillAddress(SocketIn(folder, window), addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  std::string record(4, '\0');
  for (int i = 0; i < 4; ++i) record[i] = static_cast<char>(identifier >> (8 * i));
  record += data;
  ssize_t n = ::sendto(fd, record.data(), record.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
  // True only when the whole record went out as one datagram.
  return n == static_cast<ssize_t>(record.size());
}

}  // namespace GameInterface
