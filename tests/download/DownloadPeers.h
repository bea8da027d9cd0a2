// Real servers on loopback for the download tests and benchmarks: our fault
// server (kzu-dlserver) and nginx with a temp config. Both are started as child
// processes and killed (by pid) when the object goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kzu::test {

// A started program; output goes to a file. The destructor kills it.
class Child {
 public:
  Child(const std::filesystem::path& exe, const std::vector<std::string>& args,
        const std::filesystem::path& outputFile);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  int pid() const { return pid_; }
  void kill(int signal);
  // Waits for the exit; exit code, or -1 when a signal ended it.
  int wait();
  bool exited();  // reaps when it has ended
  // Peak resident memory in KiB, known once the child was reaped.
  long maxResidentKb() const { return maxRssKb_; }

 private:
  long maxRssKb_ = 0;
  int pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
};

// Deterministic content: byte i of file `seed` is a function of both.
void writePatternFile(const std::filesystem::path& path, int64_t size, uint32_t seed = 1);
std::string sha256OfFile(const std::filesystem::path& path);

// A loopback port that is bound but not listening: connecting is refused.
class UnusedPort {
 public:
  UnusedPort();
  ~UnusedPort();
  UnusedPort(const UnusedPort&) = delete;
  UnusedPort& operator=(const UnusedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class DlServer {
 public:
  // Serves `root` on a free loopback port; closeDelimited: the HTTP/1.0 mode
  // whose bodies have no length and end when the server closes.
  explicit DlServer(const std::filesystem::path& root, bool closeDelimited = false);
  std::string url(const std::string& path) const;  // path begins with "/"
  int port() const { return port_; }
  // The server's /stats text.
  std::string stats() const;

 private:
  std::unique_ptr<Child> child_;
  int port_ = 0;
};

// python3 -m http.server: HTTP/1.0, a Content-Length, no ranges.
class PythonHttpServer {
 public:
  PythonHttpServer(const std::filesystem::path& workDir, const std::filesystem::path& root);
  std::string url(const std::string& path) const;

 private:
  std::unique_ptr<Child> child_;
  int port_ = 0;
};

// One GET (or HEAD) as nginx logged it.
struct NginxLogLine {
  std::string method, uri;
  int status = 0;
  int64_t bodyBytes = 0;
  int64_t rangeStart = 0;  // 0 without a Range header
};

class Nginx {
 public:
  // Serves `root` at /files/ and, limited to `rateLimit` bytes per second per
  // connection, at /slow/ (rateLimit 0: no /slow/ limit). /hop/NAME answers
  // with a 302 to /slow/NAME?t=<time in ms>: a new address on every request.
  // With tlsDir set, it speaks https only, with tlsDir/server.pem and server.key
  // (as kzu::sim::ensureCertificates makes them).
  Nginx(const std::filesystem::path& workDir, const std::filesystem::path& root, int64_t rateLimit = 0,
        const std::filesystem::path& tlsDir = {});
  ~Nginx();
  std::string url(const std::string& path) const;
  // Open client connections (the status request itself not counted).
  int activeConnections() const;
  // Waits until nginx has no client connection left (killed clients logged).
  bool waitIdle() const;
  std::vector<NginxLogLine> log() const;
  // Body bytes sent for GETs of `uri`.
  int64_t bytesSent(const std::string& uri) const;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace kzu::test
