#include "ui/pages/ZoneProbe.h"

#include <chrono>
#include <vector>

#include "net/sys/SocketOps.h"

namespace kzu::ui {

bool probe_tcp(const std::string& host, std::uint16_t port, int timeoutMs) {
  namespace sys = kzu::net::sys;
  if (host.empty() || port == 0 || !sys::isIpv4Text(host)) return false;
  int error = 0;
  sys::Handle socket = sys::createTcpSocket(&error);
  if (socket == sys::kInvalidHandle) return false;
  bool reachable = false;
  if (sys::setNonBlocking(socket)) {
    switch (sys::startConnect(socket, host, port, &error)) {
      case sys::ConnectStart::Connected: reachable = true; break;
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
        reachable = !ready.empty() && sys::pendingError(socket, &socketError) && socketError == 0 &&
                    !sys::isSelfConnect(socket);
        break;
      }
      case sys::ConnectStart::Failed: break;
    }
  }
  sys::closeHandle(socket);
  return reachable;
}

}  // namespace kzu::ui
