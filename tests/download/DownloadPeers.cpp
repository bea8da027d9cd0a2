/*
 * Starts loopback servers for download tests as forked child processes: kzu-dlserver, python3's
 * http.server and nginx. It also supplies port, file-pattern and SHA-256 helpers. Child forks and
 * execs a program with stdout and stderr sent to a file; wait and exited reap it at most once
 * through wait4 and record its peak memory. Each server constructor starts a Child, then polls
 * until the server answers or has exited; python and nginx retry with a new free port up to five
 * times, and all of them throw with the server's log on failure. Nginx writes its own config under
 * workDir/nginx, and log() parses the access-log format set there back into NginxLogLine records
 * for bytesSent and the tests.
 */
#include "tests/download/DownloadPeers.h"
#include "tests/support/TestSupport.h"

#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <curl/curl.h>

namespace kzu::test {
namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int bindLoopback(int fd) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  return port;
}

// The socket is closed once the port is known, so the port is free only at that moment and a
// server started on it later may find it taken. The constructors below retry with a new port for
// that case.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int port = bindLoopback(fd);
  ::close(fd);
  return port;
}

// libcurl write callback. Returning every byte it was given keeps the transfer going, since a
// shorter count makes curl abort.
size_t toString(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Any failure, including a timeout after 5 s, gives an empty string. The constructors below treat
// an empty body as a server not yet up.
std::string fetch(const std::string& url) {
  std::string body;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, toString);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 5L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);  // only ever our own loopback server
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  return rc == CURLE_OK ? body : std::string();
}

}  // namespace

// In the child, file descriptors 1 and 2 point at outputFile; if it cannot be opened, output goes
// wherever the parent's went. `store` keeps the strings alive for the argv pointers until execv,
// with argv[0] set to the program path. _exit(127) after a failed execv ends the child without
// running the parent's code or flushing its copied stdio buffers.
Child::Child(const fs::path& exe, const std::vector<std::string>& args, const fs::path& outputFile) {
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    FILE* out = std::fopen(outputFile.c_str(), "wb");
    if (out) {
      ::dup2(fileno(out), 1);
      ::dup2(fileno(out), 2);
    }
    std::vector<std::string> store{exe.string()};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
}

// exited() reaps a child that has already ended. One still running is killed and waited for, so no
// zombie is left behind.
Child::~Child() {
  if (!exited()) {
    kill(SIGKILL);
    wait();
  }
}

// Once the child is reaped its pid may belong to another process, so no signal is sent.
void Child::kill(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

// Blocks until the child ends and caches the status, so later calls return the same code.
// ru_maxrss is in kilobytes on Linux.
int Child::wait() {
  if (!reaped_) {
    rusage usage{};
    ::wait4(pid_, &status_, 0, &usage);
    maxRssKb_ = usage.ru_maxrss;
    reaped_ = true;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// WNOHANG makes wait4 return 0 while the child still runs, so this only polls.
bool Child::exited() {
  if (reaped_) return true;
  rusage usage{};
  if (::wait4(pid_, &status_, WNOHANG, &usage) == pid_) {
    maxRssKb_ = usage.ru_maxrss;
    reaped_ = true;
  }
  return reaped_;
}

// The same seed and size always give the same bytes. Each pass fills 65536 words (256 KiB) in host
// byte order and writes only what remains: 20 MiB + 3 is 80 full blocks, then 3 bytes.
void writePatternFile(const fs::path& path, int64_t size, uint32_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint32_t> block(1 << 16);
  uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (int64_t done = 0; done < size;) {
    for (auto& w : block) {  // xorshift64*: cheap and never repeats within a file
      x ^= x >> 12;
      x ^= x << 25;
      x ^= x >> 27;
      w = static_cast<uint32_t>((x * 0x2545F4914F6CDD1Dull) >> 32);
    }
    const int64_t n = std::min<int64_t>(size - done, static_cast<int64_t>(block.size() * 4));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    done += n;
  }
}

// Hashes in 1 MiB reads. The loop condition also takes the last short read, where read() fails but
// gcount() is above zero. Returns 64 lower-case hex digits, or an empty string when the file
// cannot be opened.
std::string sha256OfFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
  unsigned char md[32];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  char b[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02x", md[i]);
    hex += b;
  }
  return hex;
}

// The socket stays bound for the object's whole life, so no other process can take the port in the
// meantime.
UnusedPort::UnusedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)), port_(bindLoopback(fd_)) {}
// Closing the socket frees the port.
UnusedPort::~UnusedPort() { ::close(fd_); }

// ---- kzu-dlserver --------------------------------------------------------------

DlServer::DlServer(const fs::path& root, bool closeDelimited) {
  // The output file sits beside root, with a different suffix for each mode, so the two modes
  // never share one file.
  const fs::path out =
      root.parent_path() / (root.filename().string() + (closeDelimited ? ".cdserver.out" : ".dlserver.out"));
  std::vector<std::string> args{"--root", root.string()};
  if (closeDelimited) args.push_back("--close-delimited");
  child_ = std::make_unique<Child>(fs::path(KZU_BINARY_DIR) / "tools/kzu-dlserver/kzu-dlserver", args, out);
  // The server's output begins with "port=N". rfind at position 0 tests for that prefix, and
  // polling also ends early if the child has exited.
  waitUntil(
      [&] {
        const std::string text = slurp(out);
        if (text.rfind("port=", 0) == 0) port_ = std::atoi(text.c_str() + 5);
        return port_ > 0 || child_->exited();
      },
      std::chrono::seconds(10));
  // The exception carries whatever the server printed, which is empty if it printed nothing.
  if (port_ <= 0) throw std::runtime_error("kzu-dlserver did not start: " + slurp(out));
}

std::string DlServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

// Empty when the request fails.
std::string DlServer::stats() const { return fetch(url("/stats")); }

// ---- python3 -m http.server ----------------------------------------------------

PythonHttpServer::PythonHttpServer(const fs::path& workDir, const fs::path& root) {
  // Each attempt picks a port and overwrites the same log file, so the error shown is from the
  // last attempt.
  for (int attempt = 0; attempt < 5 && !child_; ++attempt) {
    port_ = freePort();
    auto child = std::make_unique<Child>("/usr/bin/python3",
                                         std::vector<std::string>{"-m", "http.server", std::to_string(port_), "--bind",
                                                                  "127.0.0.1", "--directory", root.string()},
                                         workDir / "python-http.log");
    // A child that exited, for example because the port was taken, is dropped. Its unique_ptr
    // reaps it before the next attempt.
    if (waitUntil([&] { return !fetch(url("/")).empty() || child->exited(); }, std::chrono::seconds(10)) &&
        !child->exited())
      child_ = std::move(child);
  }
  if (!child_) throw std::runtime_error("python3 -m http.server did not start: " + slurp(workDir / "python-http.log"));
}

std::string PythonHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// ---- nginx -----------------------------------------------------------------------

Nginx::Nginx(const fs::path& workDir, const fs::path& root, int64_t rateLimit, const fs::path& tlsDir)
    : dir_(workDir / "nginx"), tls_(!tlsDir.empty()) {
  // Every temp path in the config points into dir_/tmp, so nginx writes nothing outside workDir.
  fs::create_directories(dir_ / "tmp");
  for (int attempt = 0; attempt < 5 && !child_; ++attempt) {
    port_ = freePort();
    std::ofstream conf(dir_ / "nginx.conf");
    // With daemon and master_process off, nginx stays the forked process itself, so Child's pid is
    // nginx and SIGKILL stops it. The log format has method, $uri (no query string), status, body
    // bytes sent and the quoted Range header, in the order log() scans them.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << (dir_ / "nginx.pid").string()
         << ";\nerror_log " << (dir_ / "error.log").string() << " warn;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n  log_format kzu '$request_method $uri $status $body_bytes_sent \"$http_range\"';\n"
         << "  access_log " << (dir_ / "access.log").string() << " kzu;\n"
         << "  client_body_temp_path " << (dir_ / "tmp").string() << ";\n  proxy_temp_path " << (dir_ / "tmp").string()
         << ";\n  fastcgi_temp_path " << (dir_ / "tmp").string() << ";\n  uwsgi_temp_path " << (dir_ / "tmp").string()
         << ";\n  scgi_temp_path " << (dir_ / "tmp").string()
         << ";\n  sendfile on;\n  types { }\n  default_type application/octet-stream;\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << (tls_ ? " ssl" : "") << ";\n"
         << (tls_ ? "    ssl_certificate " + (tlsDir / "server.pem").string() + ";\n    ssl_certificate_key " +
                        (tlsDir / "server.key").string() + ";\n"
                  : std::string())
         << "    location /files/ { alias " << root.string() << "/; }\n"
         << "    location /slow/ { alias " << root.string() << "/;"
         << (rateLimit > 0 ? " limit_rate " + std::to_string(rateLimit) + ";" : std::string()) << " }\n"
         << "    location ~ ^/hop/(.+)$ { return 302 /slow/$1?t=$msec; }\n"
         << "    location = /status { stub_status; access_log off; }\n  }\n}\n";
    // Flushed before nginx is started on it.
    conf.close();
    // -p and -e keep nginx from opening the error log at its built-in path before it reads the
    // config.
    auto child =
        std::make_unique<Child>("/usr/sbin/nginx",
                                std::vector<std::string>{"-p", dir_.string(), "-c", (dir_ / "nginx.conf").string(),
                                                         "-e", (dir_ / "error.log").string()},
                                dir_ / "stdout.log");
    if (waitUntil([&] { return !fetch(url("/status")).empty() || child->exited(); }, std::chrono::seconds(10)) &&
        !child->exited())
      child_ = std::move(child);
  }
  if (!child_) throw std::runtime_error("nginx did not start: " + slurp(dir_ / "error.log"));
}

// Destroying child_ kills nginx.
Nginx::~Nginx() = default;

std::string Nginx::url(const std::string& path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

// stub_status starts with "Active connections: N", and the status request is one of those N, hence
// the -1. A failed fetch has no colon and gives -1, which waitIdle treats as not idle.
int Nginx::activeConnections() const {
  const std::string status = fetch(url("/status"));  // "Active connections: N ..."
  const auto colon = status.find(':');
  return colon == std::string::npos ? -1 : std::atoi(status.c_str() + colon + 1) - 1;
}

// Gives up after 20 s and returns false.
bool Nginx::waitIdle() const {
  return waitUntil([&] { return activeConnections() == 0; }, std::chrono::seconds(20));
}

// Rereads the whole access log on each call. Lines with fewer than four fields are skipped. nginx
// logs "-" for a missing Range header, which leaves rangeStart at 0, while "bytes=1000-" gives
// 1000.
std::vector<NginxLogLine> Nginx::log() const {
  std::vector<NginxLogLine> lines;
  std::istringstream in(slurp(dir_ / "access.log"));
  std::string line;
  while (std::getline(in, line)) {
    NginxLogLine l;
    char method[16] = {}, uri[1024] = {}, range[128] = {};
    long long bytes = 0;
    if (std::sscanf(line.c_str(), "%15s %1023s %d %lld \"%127[^\"]\"", method, uri, &l.status, &bytes, range) < 4)
      continue;
    l.method = method;
    l.uri = uri;
    l.bodyBytes = bytes;
    const std::string r = range;
    if (r.rfind("bytes=", 0) == 0) l.rangeStart = std::atoll(r.c_str() + 6);
    lines.push_back(l);
  }
  return lines;
}

// $uri holds no query string, so redirected /slow/NAME?t=... requests count under /slow/NAME.
int64_t Nginx::bytesSent(const std::string& uri) const {
  int64_t total = 0;
  for (const auto& l : log())
    if (l.method == "GET" && l.uri == uri) total += l.bodyBytes;
  return total;
}

}  // namespace kzu::test
