// The few system calls the networking core needs, behind plain functions, so the
// rest of net/ never includes a system header. Linux: BSD sockets and epoll.
// Every function reports failure by its result and the system error number;
// none throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kzu::net::sys {

using Handle = int;
constexpr Handle kInvalidHandle = -1;

// Id of the calling thread as the system numbers it.
uint32_t currentThreadId();

std::string errorText(int error);
bool isWouldBlock(int error);
bool isInterrupted(int error);

// ---- Sockets ------------------------------------------------------------------

Handle createTcpSocket(int* error);
// A TCP socket of the family of numeric address `ip` (IPv4 or IPv6 text).
Handle createTcpSocketFor(const std::string& ip, int* error);
void closeHandle(Handle handle);
bool setNonBlocking(Handle handle);
bool setNoDelay(Handle handle, bool on);
// True for a dotted IPv4 text.
bool isIpv4Text(const std::string& ip);
// Binds to 127.0.0.1-style `ip` and `port` before a connect or listen.
bool bindIpv4(Handle handle, const std::string& ip, uint16_t port, int* error);

// True for a numeric IPv6 text.
bool isIpv6Text(const std::string& ip);
// The numeric addresses (IPv4 and IPv6 text, in the resolver's order) of a
// host name or address text for TCP. Blocks in the system resolver; empty when
// the name does not resolve. Call it off any thread that must stay responsive.
std::vector<std::string> resolveTcpHost(const std::string& host);

enum class ConnectStart { Connected, InProgress, Failed };
// `ip` is IPv4 or IPv6 text; the socket must be of the same family.
ConnectStart startConnect(Handle handle, const std::string& ip, uint16_t port, int* error);
// The pending error of a socket (SO_ERROR); false when it cannot be read.
bool pendingError(Handle handle, int* socketError);
// Local and peer address are the same (a TCP simultaneous open with itself).
bool isSelfConnect(Handle handle);
// Peer address as text; "Unknown AF" for other families, empty when unknown.
std::string peerAddressText(Handle handle);
uint16_t localPort(Handle handle);

// Both return the byte count, 0 for an orderly close (recv), or -1 with *error.
long recvSome(Handle handle, void* buffer, size_t size, int* error);
long sendSome(Handle handle, const void* data, size_t size, int* error);
void shutdownBoth(Handle handle);

// A non-blocking listening socket; `port` 0 picks a free one.
Handle listenTcp(const std::string& ip, uint16_t port, int backlog, int* error);
// One waiting connection, or kInvalidHandle with *error (would-block when none).
Handle acceptOne(Handle listener, int* error);

// Waits up to timeoutMs for any of `handles` to become writable or fail.
// `ready` receives the handles that did. Interrupted waits report nothing.
void pollWritable(const std::vector<Handle>& handles, int timeoutMs, std::vector<Handle>& ready);

// ---- Readiness ------------------------------------------------------------------

enum Interest : uint32_t { kRead = 1, kWrite = 2, kEdge = 4, kOneShot = 8 };

struct ReadyEvent {
  void* tag = nullptr;
  bool readable = false;  // data, an orderly close or an error
  bool writable = false;  // room to send, or an error
};

class Poller {
 public:
  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  bool valid() const { return fd_ >= 0; }
  bool add(Handle handle, uint32_t interest, void* tag);
  bool modify(Handle handle, uint32_t interest, void* tag);
  void remove(Handle handle);
  // Fills up to events.size() entries; returns how many (0 on time-out or error).
  size_t wait(std::vector<ReadyEvent>& events, int timeoutMs);

 private:
  int fd_;
  std::vector<char> raw_;  // system event records, sized to the caller's buffer
};

// A counter the loop waits on beside its sockets, to be woken from other threads.
class WakeupSignal {
 public:
  WakeupSignal();
  ~WakeupSignal();
  WakeupSignal(const WakeupSignal&) = delete;
  WakeupSignal& operator=(const WakeupSignal&) = delete;
  Handle handle() const { return fd_; }
  bool notify();
  void drain();

 private:
  int fd_;
};

}  // namespace kzu::net::sys
