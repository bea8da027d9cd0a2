// Whether a game server answers: one TCP connect with a deadline.
#pragma once

#include <cstdint>
#include <string>

namespace kzu::ui {

enum class ZoneAnswer {
  Reachable,  // a TCP connection was made
  Refused,    // refused, unreachable, or no address to try
  NoAnswer,   // nothing came back before the deadline
};

// Tries a TCP connection to host:port (dotted IPv4 text) within timeoutMs. An
// empty host, a name that is not IPv4 text or port 0 is Refused. Blocks the
// calling thread for at most about timeoutMs.
ZoneAnswer probe_zone(const std::string& host, std::uint16_t port, int timeoutMs);
// True when probe_zone reaches the server.
bool probe_tcp(const std::string& host, std::uint16_t port, int timeoutMs);

}  // namespace kzu::ui
