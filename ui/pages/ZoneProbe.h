// Whether a game server answers: one TCP connect with a deadline.
#pragma once

#include <cstdint>
#include <string>

namespace kzu::ui {

// True when a TCP connection to host:port (dotted IPv4 text) is made within
// timeoutMs. An empty host, a name that is not IPv4 text or port 0 is false.
// Blocks the calling thread for at most about timeoutMs.
bool probe_tcp(const std::string& host, std::uint16_t port, int timeoutMs);

}  // namespace kzu::ui
