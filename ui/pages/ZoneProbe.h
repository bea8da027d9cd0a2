// Whether a game server answers, and how fast: TCP connects with a deadline.
// Host names are resolved on a thread of their own inside the same deadline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kzu::ui {

enum class ZoneAnswer {
  Reachable,  // a TCP connection was made
  Refused,    // refused, unreachable, or no address to try
  NoAnswer,   // nothing came back before the deadline
  NoName,     // the host name does not resolve
};

// The numeric addresses of `host` (IPv4 and IPv6), looked up within timeoutMs.
// A numeric text is its own address. Empty when the name does not resolve;
// `timedOut` tells a lookup that did not end in time from one that failed.
std::vector<std::string> resolveZoneHost(const std::string& host, int timeoutMs, bool* timedOut = nullptr);

// Tries a TCP connection to host:port within timeoutMs: the host's addresses
// one after the other until one connects. An empty host or port 0 is Refused.
// Blocks the calling thread for at most about timeoutMs.
ZoneAnswer probeZone(const std::string& host, std::uint16_t port, int timeoutMs);
// True when probeZone reaches the server.
bool probeTcp(const std::string& host, std::uint16_t port, int timeoutMs);

// One connect to a numeric address; `ms` is the time to the completed connect.
struct ConnectTiming {
  ZoneAnswer answer = ZoneAnswer::Refused;
  double ms = 0;
};
ConnectTiming timeConnect(const std::string& ip, std::uint16_t port, int timeoutMs);

// A zone's latency: the median of three connects in milliseconds, each bounded
// by timeoutMs, or a negative value when the zone does not answer.
double measureZoneLatency(const std::string& host, std::uint16_t port, int timeoutMs);

}  // namespace kzu::ui
