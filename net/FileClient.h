// Fetches one small file (a game's server list) from a file server over TCP,
// request and response enciphered with AES-256-CBC (see FileRequestCodec.h).
// Each request opens its own connection, sends one request, reads until the
// server closes, deciphers and calls back once.
//
// The callback runs exactly once per request: on a networking thread, except
// for the two immediate failures of request() (invalid connection string,
// service not running), which call back on the caller's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "net/FileRequestCodec.h"
#include "net/TcpService.h"

namespace kzu::net {

class FileClient {
 public:
  enum Status { Success = 0, NotFound = 1, Timeout = 2, Error = 3 };
  using Callback = std::function<void(FileClient::Status, const std::string&)>;

  struct Options {
    // 32-byte AES key; empty takes file_request_key from kzu.ini.
    std::string key;
    // Time the server has from our request to closing the connection (Timeout).
    std::chrono::milliseconds responseDeadline{30000};
    // Bytes a response may hold before the request fails (Error).
    size_t maxResponseSize = filerequest::kMaxResponseSize;
    // Turns a host name into dotted IPv4 text (empty: no address). Empty:
    // the system's resolver. Never runs on an I/O thread; a lookup that has
    // not answered when the connect time-out passes fails the request.
    std::function<std::string(const std::string& host)> resolver;
  };

  // `conn` is HOST:PORT or HOST:PORT/PATH; `timeoutSeconds` limits the connect.
  static void request(const std::string& conn, Callback callback, int timeoutSeconds);
  static void request(const std::string& conn, Callback callback, int timeoutSeconds, const Options& options);
  // Runs on an I/O loop thread: resolves a host name on a thread of its own
  // (the lookup counts against `timeoutSeconds`), connects, sends and collects the reply.
  static void doConnect(const std::string& host, uint16_t port, const std::string& path, Callback callback,
                        int timeoutSeconds, const Options& options);

  struct Target {
    std::string host;
    uint16_t port = 0;
    std::string path;
  };
  // Splits HOST:PORT[/PATH]; false for an empty host or a port that is not 1..65535.
  [[nodiscard]] static bool parseConnectionString(const std::string& conn, Target& target);

  // The process-wide service (2 I/O threads) and connector, started on first use.
  static ITcpService::Ptr service();
};

}  // namespace kzu::net
