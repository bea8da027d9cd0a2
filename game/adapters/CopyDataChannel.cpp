#include "CopyDataChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
  if (p.size() >= sizeof(addr.sun_path)) return false;
  addr = {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

}  // namespace

fs::path CopyDataChannel::PathFor(uint32_t window) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path dir = runtime && *runtime ? fs::path(runtime) : fs::path("/tmp");
  return dir / ("kzu-copydata-" + std::to_string(window) + ".sock");
}

CopyDataChannel::~CopyDataChannel() { Close(); }

bool CopyDataChannel::Open(uint32_t window, Handler handler) {
  Close();
  fs::path path = PathFor(window);
  sockaddr_un addr;
  if (!fillAddress(path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::unlink(path.c_str());
  // Owner-only from the moment it exists: the records steer account results.
  mode_t old = ::umask(0077);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  window_ = window;
  path_ = path;
  running_ = true;
  thread_ = std::thread([this, fd, handler = std::move(handler)] {
    std::vector<char> buf(65536);
    while (running_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n < 4) continue;
      uint32_t id = 0;
      for (int i = 0; i < 4; ++i) id |= uint32_t(static_cast<unsigned char>(buf[i])) << (8 * i);
      handler(id, std::string(buf.data() + 4, static_cast<size_t>(n) - 4));
    }
  });
  return true;
}

void CopyDataChannel::Close() {
  if (fd_ < 0) return;
  running_ = false;
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::unlink(path_.c_str());
  fd_ = -1;
}

bool CopyDataChannel::Send(uint32_t window, uint32_t identifier, const std::string& data) {
  sockaddr_un addr;
  if (!fillAddress(PathFor(window), addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  std::string record(4, '\0');
  for (int i = 0; i < 4; ++i) record[i] = static_cast<char>(identifier >> (8 * i));
  record += data;
  ssize_t n = ::sendto(fd, record.data(), record.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
  return n == static_cast<ssize_t>(record.size());
}

}  // namespace GameInterface
