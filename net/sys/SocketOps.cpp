/*
 * Wraps the Linux socket, epoll and eventfd calls the networking core uses; each reports failure
 * through its result and, where one is given, an errno out-parameter. Sockets are made
 * close-on-exec, and addresses arrive as numeric text parsed with inet_pton, with IPv4 tried
 * before IPv6. On a non-blocking socket startConnect can answer InProgress; the caller can then
 * wait for writability and check pendingError and isSelfConnect. Poller turns Interest bits into
 * epoll flags and hands back each caller's tag, and WakeupSignal is an eventfd counter a loop can
 * watch to be woken from other threads.
 */
#include "net/sys/SocketOps.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kzu::net::sys {

uint32_t currentThreadId() {
  // Asked on every cross-thread check; one system call per thread is enough.
  thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
  return id;
}

std::string errorText(int error) { return std::strerror(error); }
bool isWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
bool isInterrupted(int error) { return error == EINTR; }

Handle createTcpSocket(int* error) {
  Handle h = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // error is optional and is written only on failure; success leaves it untouched.
  if (h < 0 && error) *error = errno;
  return h < 0 ? kInvalidHandle : h;
}

Handle createTcpSocketFor(const std::string& ip, int* error) {
  // Anything that is not IPv6 text, including a host name or invalid text, gets an IPv4 socket.
  Handle h = ::socket(isIpv6Text(ip) ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (h < 0 && error) *error = errno;
  return h < 0 ? kInvalidHandle : h;
}

void closeHandle(Handle handle) {
  if (handle >= 0) ::close(handle);
}

bool setNonBlocking(Handle handle) {
  int flags = ::fcntl(handle, F_GETFL, 0);
  return flags >= 0 && ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool setNoDelay(Handle handle, bool on) {
  int value = on ? 1 : 0;
  return ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

// Zeroes the structure so sin_zero is clear; returns false for anything but IPv4 text, e.g. "::1"
// or "localhost".
static bool toAddress(const std::string& ip, uint16_t port, sockaddr_in& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  return ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) == 1;
}

bool isIpv4Text(const std::string& ip) {
  in_addr a;
  return ::inet_pton(AF_INET, ip.c_str(), &a) == 1;
}

bool isIpv6Text(const std::string& ip) {
  in6_addr a;
  return ::inet_pton(AF_INET6, ip.c_str(), &a) == 1;
}

std::vector<std::string> resolveTcpHost(const std::string& host) {
  std::vector<std::string> addresses;
  if (host.empty()) return addresses;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A resolver failure also returns empty; found is only filled, and only freed, on success.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (at->ai_family != AF_INET && at->ai_family != AF_INET6) continue;
    char buffer[INET6_ADDRSTRLEN + 1] = {};
    if (::getnameinfo(at->ai_addr, at->ai_addrlen, buffer, sizeof buffer, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    std::string text = buffer;
    bool seen = false;
    for (const auto& a : addresses) seen = seen || a == text;
    if (!seen) addresses.push_back(std::move(text));
  }
  ::freeaddrinfo(found);
  return addresses;
}

bool bindIpv4(Handle handle, const std::string& ip, uint16_t port, int* error) {
  sockaddr_in addr;
  // IPv6 text or a host name fails here with EINVAL before any system call.
  if (!toAddress(ip, port, addr)) {
    if (error) *error = EINVAL;
    return false;
  }
  // SO_REUSEADDR is set before bind so an address still in TIME_WAIT can be bound again; a failure
  // to set it is ignored.
  int one = 1;
  ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(handle, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (error) *error = errno;
    return false;
  }
  return true;
}

ConnectStart startConnect(Handle handle, const std::string& ip, uint16_t port, int* error) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  sockaddr_in addr;
  sockaddr_in6 addr6{};
  // sockaddr_storage holds either form, so one connect call serves both; length tells the kernel
  // which one it holds.
  if (toAddress(ip, port, addr)) {
    std::memcpy(&storage, &addr, sizeof addr);
    length = sizeof addr;
  } else if (::inet_pton(AF_INET6, ip.c_str(), &addr6.sin6_addr) == 1) {
    addr6.sin6_family = AF_INET6;
    addr6.sin6_port = htons(port);
    std::memcpy(&storage, &addr6, sizeof addr6);
    length = sizeof addr6;
  } else {
    if (error) *error = EINVAL;
    return ConnectStart::Failed;
  }
  int r;
  do {
    r = ::connect(handle, reinterpret_cast<sockaddr*>(&storage), length);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return ConnectStart::Connected;
  // EINPROGRESS means the handshake started on a non-blocking socket; *error stays unset, and
  // completion shows later as writability.
  if (errno == EINPROGRESS) return ConnectStart::InProgress;
  if (error) *error = errno;
  return ConnectStart::Failed;
}

bool pendingError(Handle handle, int* socketError) {
  int value = 0;
  socklen_t len = sizeof value;
  // Reading SO_ERROR also clears it, and 0 means no error. Unlike the other out-parameters,
  // socketError must not be null.
  if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &value, &len) != 0) return false;
  *socketError = value;
  return true;
}

bool isSelfConnect(Handle handle) {
  sockaddr_storage local{}, peer{};
  socklen_t localLen = sizeof local, peerLen = sizeof peer;
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) return false;
  if (::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) return false;
  if (local.ss_family != peer.ss_family) return false;
  if (local.ss_family == AF_INET) {
    auto& l = reinterpret_cast<sockaddr_in&>(local);
    auto& p = reinterpret_cast<sockaddr_in&>(peer);
    // Ports and addresses are compared raw, in network order; 4 and 16 are the IPv4 and IPv6
    // address sizes.
    return l.sin_port == p.sin_port && std::memcmp(&l.sin_addr, &p.sin_addr, 4) == 0;
  }
  if (local.ss_family == AF_INET6) {
    auto& l = reinterpret_cast<sockaddr_in6&>(local);
    auto& p = reinterpret_cast<sockaddr_in6&>(peer);
    return l.sin6_port == p.sin6_port && std::memcmp(&l.sin6_addr, &p.sin6_addr, 16) == 0;
  }
  return false;
}

std::string peerAddressText(Handle handle) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return {};
  char text[65] = {};
  if (peer.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(peer).sin_addr, text, sizeof text);
  } else if (peer.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(peer).sin6_addr, text, sizeof text);
  } else {
    return "Unknown AF";
  }
  return text;
}

uint16_t localPort(Handle handle) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  return ntohs(local.sin_port);
}

long recvSome(Handle handle, void* buffer, size_t size, int* error) {
  ssize_t n = ::recv(handle, buffer, size, 0);
  if (n < 0 && error) *error = errno;
  return static_cast<long>(n);
}

long sendSome(Handle handle, const void* data, size_t size, int* error) {
  // MSG_NOSIGNAL: a peer that went away is an error code, not a SIGPIPE.
  ssize_t n = ::send(handle, data, size, MSG_NOSIGNAL);
  if (n < 0 && error) *error = errno;
  return static_cast<long>(n);
}

void shutdownBoth(Handle handle) { ::shutdown(handle, SHUT_RDWR); }

Handle listenTcp(const std::string& ip, uint16_t port, int backlog, int* error) {
  Handle h = createTcpSocket(error);
  if (h == kInvalidHandle) return h;
  if (!bindIpv4(h, ip, port, error) || ::listen(h, backlog) != 0 || !setNonBlocking(h)) {
    if (error && *error == 0) *error = errno;
    closeHandle(h);
    return kInvalidHandle;
  }
  return h;
}

Handle acceptOne(Handle listener, int* error) {
  // accept4 sets close-on-exec atomically; the new socket does not inherit O_NONBLOCK from the
  // listener, and the peer address is not requested.
  Handle h = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (h < 0) {
    if (error) *error = errno;
    return kInvalidHandle;
  }
  return h;
}

void pollWritable(const std::vector<Handle>& handles, int timeoutMs, std::vector<Handle>& ready) {
  // Cleared first, so an empty list, a time-out, an error or an interrupted wait leaves the caller
  // no handles.
  ready.clear();
  if (handles.empty()) return;
  std::vector<pollfd> fds(handles.size());
  for (size_t i = 0; i < handles.size(); ++i) fds[i] = pollfd{handles[i], POLLOUT, 0};
  if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
  for (const auto& p : fds) {
    // Errors, hang-ups and invalid handles count as ready, so the caller finds out at once instead
    // of waiting out the full time-out.
    if (p.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) ready.push_back(p.fd);
  }
}

// ---- Poller ---------------------------------------------------------------------

static uint32_t toEpoll(uint32_t interest) {
  uint32_t ev = 0;
  if (interest & kRead) ev |= EPOLLIN | EPOLLRDHUP;
  if (interest & kWrite) ev |= EPOLLOUT;
  // EPOLLET reports only changes, so a handler must read or write until would-block; EPOLLONESHOT
  // disarms the handle after one event until modify re-arms it.
  if (interest & kEdge) ev |= EPOLLET;
  if (interest & kOneShot) ev |= EPOLLONESHOT;
  return ev;
}

Poller::Poller() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {}
Poller::~Poller() { closeHandle(fd_); }

bool Poller::add(Handle handle, uint32_t interest, void* tag) {
  epoll_event ev{};
  ev.events = toEpoll(interest);
  ev.data.ptr = tag;
  return ::epoll_ctl(fd_, EPOLL_CTL_ADD, handle, &ev) == 0;
}

bool Poller::modify(Handle handle, uint32_t interest, void* tag) {
  epoll_event ev{};
  ev.events = toEpoll(interest);
  ev.data.ptr = tag;
  return ::epoll_ctl(fd_, EPOLL_CTL_MOD, handle, &ev) == 0;
}

void Poller::remove(Handle handle) {
  epoll_event ev{};
  ::epoll_ctl(fd_, EPOLL_CTL_DEL, handle, &ev);
}

size_t Poller::wait(std::vector<ReadyEvent>& events, int timeoutMs) {
  // raw_ is reused and sized to the caller's capacity, which also serves as maxevents; an empty
  // events vector makes epoll_wait fail, which gives 0.
  raw_.resize(events.size() * sizeof(epoll_event));
  auto* raw = reinterpret_cast<epoll_event*>(raw_.data());
  int n = ::epoll_wait(fd_, raw, static_cast<int>(events.size()), timeoutMs);
  if (n <= 0) return 0;
  for (int i = 0; i < n; ++i) {
    uint32_t e = raw[i].events;
    events[i].tag = raw[i].data.ptr;
    // Hang-up and error mark an entry both readable and writable, so whichever handler runs meets
    // the failure in its next recv or send.
    events[i].readable = e & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR);
    events[i].writable = e & (EPOLLOUT | EPOLLHUP | EPOLLERR);
  }
  return static_cast<size_t>(n);
}

// ---- WakeupSignal -----------------------------------------------------------------

WakeupSignal::WakeupSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
WakeupSignal::~WakeupSignal() { closeHandle(fd_); }

bool WakeupSignal::notify() {
  uint64_t one = 1;
  // Each notify adds 1 to the counter; several notifies before a drain merge into one wake-up.
  return ::write(fd_, &one, sizeof one) == sizeof one;
}

void WakeupSignal::drain() {
  uint64_t value;
  // One read returns and resets the whole count; the next read fails with EAGAIN on the
  // non-blocking descriptor, which ends the loop without blocking.
  while (::read(fd_, &value, sizeof value) == sizeof value) {
  }
}

}  // namespace kzu::net::sys
