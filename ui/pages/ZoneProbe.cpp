#include "ui/pages/ZoneProbe.h"

#include <chrono>
#include <vector>

#include "net/sys/SocketOps.h"

namespace kzu::ui {

bool probe_tcp(const std::string& host, std::uint16_t port, int timeoutMs) {
  return probe_zone(host, port, timeoutMs) == ZoneAnswer::Reachable;
}

ZoneAnswer probe_zone(const std::string& host, std::uint16_t port, int timeoutMs) {
  namespace sys = kzu::net::sys;
  if (host.empty() || port == 0 || !sys::isIpv4Text(host)) return ZoneAnswer::Refused;
  int error = 0;
  sys::Handle socket = sys::createTcpSocket(&error);
  if (socket == sys::kInvalidHandle) return ZoneAnswer::Refused;
  ZoneAnswer answer = ZoneAnswer::Refused;
  if (sys::setNonBlocking(socket)) {
    switch (sys::startConnect(socket, host, port, &error)) {
      case sys::ConnectStart::Connected: answer = ZoneAnswer::Reachable; break;
      case sys::ConnectStart::InProgress: {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::vector<sys::Handle> ready;
        // An interrupted wait reports nothing: wait again for what is left.
        while (ready.empty()) {
          const auto left =
              std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
          if (left.count() <= 0) break;
          sys::pollWritable({socket}, static_cast<int>(left.count()), ready);
        }
        int socketError = 0;
        if (ready.empty()) answer = ZoneAnswer::NoAnswer;
        else if (sys::pendingError(socket, &socketError) && socketError == 0 && !sys::isSelfConnect(socket))
          answer = ZoneAnswer::Reachable;
        break;
      }
      case sys::ConnectStart::Failed: break;
    }
  }
  sys::closeHandle(socket);
  return answer;
}

}  // namespace kzu::ui
