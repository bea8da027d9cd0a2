/*
 * Probes game servers over TCP within one deadline. resolveZoneHost runs the name lookup on a
 * detached thread and waits on a condition variable for at most timeoutMs. timeConnect makes one
 * non-blocking connect to a numeric address and times it. probeZone and measureZoneLatency both
 * resolve the host first, then try its addresses in order with whatever time remains. probeZone
 * classifies the outcome, while measureZoneLatency adds two more connects to the first address
 * that answered and returns the middle figure of the three.
 */
#include "ui/pages/ZoneProbe.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "net/sys/SocketOps.h"

namespace kzu::ui {
namespace {

namespace sys = kzu::net::sys;
using Clock = std::chrono::steady_clock;

// Clamps at zero, so a deadline already passed reads as no time left rather than as a negative
// wait.
int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A lookup the caller stopped waiting for finishes on its own thread and lets
// its result go.
struct Lookup {
  std::mutex lock;
  std::condition_variable done;
  // This flag is guarded by lock and serves as the wait's predicate, so a notify that comes before
  // the wait begins, or a spurious wakeup, is still handled correctly.
  bool finished = false;
  std::vector<std::string> addresses;
};

}  // namespace

std::vector<std::string> resolveZoneHost(const std::string& host, int timeoutMs, bool* timedOut) {
  if (timedOut != nullptr) *timedOut = false;
  if (host.empty()) return {};
  if (sys::isIpv4Text(host) || sys::isIpv6Text(host)) return {host};
  // Shared between the caller and the lookup thread, so the thread can still store its result
  // after the caller has returned on a timeout.
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host] {
      std::vector<std::string> found;
      try {
        // Any exception from the lookup leaves found empty, which the caller reads as a name that
        // does not resolve.
        found = sys::resolveTcpHost(host);
      } catch (...) {
      }
      std::lock_guard lock(lookup->lock);
      lookup->addresses = std::move(found);
      lookup->finished = true;
      lookup->done.notify_all();
    }).detach();
  } catch (const std::exception&) {
    // When no thread can be started, the result is no addresses and timedOut stays false, so
    // probeZone reports NoName.
    return {};
  }
  std::unique_lock lock(lookup->lock);
  // A negative timeout becomes a zero wait: only a lookup that has already finished counts.
  if (!lookup->done.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                             [&] { return lookup->finished; })) {
    if (timedOut != nullptr) *timedOut = true;
    return {};
  }
  return lookup->addresses;
}

ConnectTiming timeConnect(const std::string& ip, std::uint16_t port, int timeoutMs) {
  ConnectTiming timing;
  int error = 0;
  sys::Handle socket = sys::createTcpSocketFor(ip, &error);
  // A socket that cannot be created leaves the defaults: Refused with ms 0.
  if (socket == sys::kInvalidHandle) return timing;
  // If non-blocking mode cannot be set, no connect is tried; the result is Refused with ms 0, and
  // the socket is still closed.
  if (sys::setNonBlocking(socket)) {
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    switch (sys::startConnect(socket, ip, port, &error)) {
      case sys::ConnectStart::Connected: timing.answer = ZoneAnswer::Reachable; break;
      case sys::ConnectStart::InProgress: {
        std::vector<sys::Handle> ready;
        // An interrupted wait reports nothing: wait again for what is left.
        while (ready.empty()) {
          // Recomputed on each pass, so repeated interrupted polls never wait past the original
          // deadline.
          const int left = msLeft(deadline);
          if (left <= 0) break;
          sys::pollWritable({socket}, left, ready);
        }
        int socketError = 0;
        // A socket that became writable but reports an error, or turns out to be connected to
        // itself, stays Refused.
        if (ready.empty()) timing.answer = ZoneAnswer::NoAnswer;
        else if (sys::pendingError(socket, &socketError) && socketError == 0 && !sys::isSelfConnect(socket))
          timing.answer = ZoneAnswer::Reachable;
        break;
      }
      case sys::ConnectStart::Failed: break;
    }
    // ms is measured for every outcome, failures and timeouts included; it means a connect time
    // only when answer is Reachable.
    timing.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  sys::closeHandle(socket);
  return timing;
}

ZoneAnswer probeZone(const std::string& host, std::uint16_t port, int timeoutMs) {
  if (host.empty() || port == 0) return ZoneAnswer::Refused;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  // The lookup may use all of timeoutMs; the connects then get only what is left of the same
  // deadline.
  const auto addresses = resolveZoneHost(host, timeoutMs, &timedOut);
  if (timedOut) return ZoneAnswer::NoAnswer;
  if (addresses.empty()) return ZoneAnswer::NoName;
  ZoneAnswer answer = ZoneAnswer::Refused;
  for (const auto& ip : addresses) {
    const int left = msLeft(deadline);
    // For example, a lookup that used up a whole 1000 ms budget leaves no connect to try, and the
    // answer stays Refused.
    if (left <= 0) break;
    const ConnectTiming timing = timeConnect(ip, port, left);
    if (timing.answer == ZoneAnswer::Reachable) return ZoneAnswer::Reachable;
    // NoAnswer outranks Refused: if any address timed out, the result is NoAnswer even when the
    // other addresses refused.
    if (timing.answer == ZoneAnswer::NoAnswer) answer = ZoneAnswer::NoAnswer;
  }
  return answer;
}

bool probeTcp(const std::string& host, std::uint16_t port, int timeoutMs) {
  return probeZone(host, port, timeoutMs) == ZoneAnswer::Reachable;
}

double measureZoneLatency(const std::string& host, std::uint16_t port, int timeoutMs) {
  if (host.empty() || port == 0) return -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // A lookup that timed out and one that failed both give an empty list, and so a result of -1.
  const auto addresses = resolveZoneHost(host, timeoutMs);
  // The first address that connects is the one timed: the others would be
  // tried only after it failed, as the client does.
  std::vector<double> figures;
  std::string reached;
  for (const auto& ip : addresses) {
    const int left = msLeft(deadline);
    if (left <= 0) break;
    const ConnectTiming timing = timeConnect(ip, port, left);
    if (timing.answer == ZoneAnswer::Reachable) {
      figures.push_back(timing.ms);
      reached = ip;
      break;
    }
  }
  if (figures.empty()) return -1;
  // Each repeat gets the full timeoutMs, not what is left of the deadline, so one call can last
  // about three times timeoutMs. If either repeat fails, the whole measure is dropped.
  for (int i = 0; i < 2; ++i) {
    const ConnectTiming timing = timeConnect(reached, port, timeoutMs);
    if (timing.answer != ZoneAnswer::Reachable) return -1;
    figures.push_back(timing.ms);
  }
  std::sort(figures.begin(), figures.end());
  // Three sorted figures, with index 1 as the median: for example, 40, 12 and 25 sort to 12, 25,
  // 40 and give 25.
  return figures[1];
}

}  // namespace kzu::ui
