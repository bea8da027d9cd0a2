/*
 * Runs the simulated gate on one thread. Listen binds a loopback socket, then Run polls it
 * together with every accepted client, feeds received bytes to that client's GateSession and sends
 * back whatever the session produced. Each client keeps its unsent output until the socket takes
 * it. A client is closed when the peer closes, on a socket error, or once its session wants to
 * close and its output is gone.
 */
#include "tools/kzu-gatesim/GateServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

namespace kzu::gatesim {

namespace {

// Pairs a client's session with the bytes queued for it but not yet sent.
struct Client {
  std::unique_ptr<GateSession> session;
  std::string out;
};

// Sends until the queue is empty or the socket would block; it returns false only on an error or a
// send of zero bytes, which tells the caller to drop the client.
bool flush(int fd, Client& c) {
  while (!c.out.empty()) {
    ssize_t n = ::send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    c.out.erase(0, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

GateServer::GateServer(GateAccounts& accounts, GateOptions options, GateSession::Log log)
    : accounts_(accounts), options_(options), log_(std::move(log)) {}

GateServer::~GateServer() {
  if (listenFd_ >= 0) ::close(listenFd_);
}

bool GateServer::Listen(int port) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 128) != 0) {
    error_ = std::strerror(errno);
    return false;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  return true;
}

void GateServer::Run() {
  std::map<int, Client> clients;
  while (running_) {
    std::vector<pollfd> fds;
    fds.push_back({listenFd_, POLLIN, 0});
    // POLLOUT is asked for only while output is queued, so an idle writable socket does not wake
    // poll at once.
    for (auto& [fd, c] : clients) fds.push_back({fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
    // The 200 ms timeout bounds how long a Stop takes to end the loop.
    int ready = ::poll(fds.data(), fds.size(), 200);
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) {
      // A client accepted here has no entry in fds yet, so it is first polled in the next round.
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        clients[fd].session = std::make_unique<GateSession>(accounts_, options_, log_);
        log_("connected");
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      int fd = fds[i].fd;
      auto it = clients.find(fd);
      if (it == clients.end()) continue;
      Client& c = it->second;
      bool keep = true;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[16384];
        // One read per round; bytes still in the socket are reported again by the next poll.
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          c.out += c.session->Feed(std::string_view(buf, static_cast<size_t>(n)));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          keep = false;
        }
      }
      // A session that wants to close keeps its connection until its last answer has been sent.
      if (keep) keep = flush(fd, c) && !(c.session->WantsClose() && c.out.empty());
      if (!keep) {
        log_("disconnected");
        ::close(fd);
        clients.erase(it);
      }
    }
  }
  for (auto& [fd, c] : clients) ::close(fd);
}

}  // namespace kzu::gatesim
