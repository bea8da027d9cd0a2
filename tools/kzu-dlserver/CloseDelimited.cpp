/*
 * Runs a blocking HTTP/1.0 file server on loopback whose bodies carry no length and end when the
 * connection closes. runCloseDelimited binds, prints the port and hands each accepted socket to a
 * detached thread running serveConnection. That function reads the request head, answers /stats or
 * a file directly under the root, sends the headers and streams the chosen byte range. It then
 * either closes normally or resets once a cut limit from the query is reached. Counters, recorded
 * start offsets and the names already cut live in one Shared object guarded by its mutex.
 */
#include "tools/kzu-dlserver/CloseDelimited.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kzu::dlserver {
namespace fs = std::filesystem;
namespace {

// Reading stops at this many head bytes even without a blank line, and the request is parsed from
// whatever arrived.
constexpr size_t kMaxRequestHead = 16 * 1024;

// Every connection thread uses this one object; root is set once before the first accept, and the
// other fields are touched only under mutex.
struct Shared {
  fs::path root;
  std::mutex mutex;
  long long requests = 0;
  long long bytes = 0;
  std::vector<long long> starts;  // first byte asked for by each file GET
  std::set<std::string> cutOnce;  // names whose first GET was cut already
};

// Loops because send may take only part of the buffer; MSG_NOSIGNAL turns a vanished peer into a
// failed return instead of a SIGPIPE.
bool sendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

bool sendText(int fd, const std::string& text) { return sendAll(fd, text.data(), text.size()); }

// Ends the connection with a reset instead of a FIN: the peer cannot take it
// for the end of the body.
void resetConnection(int fd) {
  // Linger on with a zero timeout makes close drop unsent data and send RST.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

// Returns the value of the first "key=" pair split on '&', with no percent decoding; absent and
// empty values both give "". Example: "a=1&cut=5" with "cut" gives "5", and "cutonce=5" does not
// match "cut".
std::string queryValue(const std::string& query, const std::string& key) {
  size_t at = 0;
  while (at < query.size()) {
    const size_t end = query.find('&', at);
    const std::string pair = query.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};
}

// "bytes=N-" or "bytes=N-M" from the head; -1 when absent or another form.
long long rangeStart(const std::string& head, long long* last) {
  *last = -1;
  std::string lower;
  // Lowercasing the whole head lets the header name and "bytes=" match in any case.
  for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower.find("\r\nrange:");
  if (at == std::string::npos) return -1;
  const size_t eq = lower.find("bytes=", at);
  const size_t eol = lower.find("\r\n", at + 2);
  // The eq > eol test keeps "bytes=" on the Range line itself rather than on a later header.
  if (eq == std::string::npos || eq > eol) return -1;
  char* end = nullptr;
  // "bytes=100-199" gives 100 with last 199, and "bytes=100-" leaves last at -1. The suffix form
  // "bytes=-500" parses as -500 not followed by '-', so it returns -1.
  const long long first = std::strtoll(lower.c_str() + eq + 6, &end, 10);
  if (!end || *end != '-') return -1;
  if (std::isdigit(static_cast<unsigned char>(end[1]))) *last = std::strtoll(end + 1, nullptr, 10);
  return first;
}

void serveConnection(Shared& shared, int fd) {
  // A client that stays silent for 10 s makes recv fail, and the thread closes and ends.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
    const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    // Timeout, error or peer close before the head is complete ends the connection with no reply.
    if (got <= 0) {
      ::close(fd);
      return;
    }
    head.append(buf, static_cast<size_t>(got));
  }
  const size_t sp1 = head.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
  // A request line without two spaces is closed unanswered.
  if (sp2 == std::string::npos) {
    ::close(fd);
    return;
  }
  const std::string method = head.substr(0, sp1);
  std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string query;
  if (const size_t q = target.find('?'); q != std::string::npos) {
    query = target.substr(q + 1);
    target.resize(q);
  }
  const bool get = method == "GET";

  // /stats is not counted in requests; any method other than GET gets only its headers.
  if (target == "/stats") {
    std::string text;
    {
      std::lock_guard lock(shared.mutex);
      text = "requests=" + std::to_string(shared.requests) + " bytes=" + std::to_string(shared.bytes) + " starts=";
      for (size_t i = 0; i < shared.starts.size(); ++i) text += (i ? "," : "") + std::to_string(shared.starts[i]);
    }
    sendText(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + (get ? text : std::string()));
    ::close(fd);
    return;
  }

  const bool ranges = target.rfind("/ranges/", 0) == 0;
  const std::string prefix = ranges ? "/ranges/" : "/files/";
  // A target under neither prefix yields an empty name and so a 404.
  const std::string name = target.rfind(prefix, 0) == 0 ? target.substr(prefix.size()) : std::string();
  const fs::path path = shared.root / name;
  std::error_code ec;
  // Rejecting '/' limits names to files directly in the root.
  if (name.empty() || name.find('/') != std::string::npos || name == ".." || !fs::is_regular_file(path, ec)) {
    sendText(fd,
             std::string("HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\n") + (get ? "no such file" : ""));
    ::close(fd);
    return;
  }
  const long long size = static_cast<long long>(fs::file_size(path, ec));
  long long last = -1;
  // /files ignores any Range header.
  long long first = ranges ? rangeStart(head, &last) : -1;
  std::string status = "HTTP/1.0 200 OK\r\n";
  long long from = 0, to = size;  // half-open
  if (first >= 0 && first < size) {
    from = first;
    if (last >= first && last < size) to = last + 1;
    // The total stays unsaid: this server never tells a length.
    status = "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
             std::to_string(to - 1) + "/*\r\n";
  }
  const std::string headers =
      status + "Content-Type: application/octet-stream\r\n" + (ranges ? "Accept-Ranges: bytes\r\n" : "") + "\r\n";
  if (!get) {
    sendText(fd, headers);
    ::close(fd);
    return;
  }
  // cut applies to every GET. cutonce replaces it only when this name is inserted into cutOnce for
  // the first time, and atoll makes a non-number 0.
  long long cutAfter = -1;
  if (const std::string cut = queryValue(query, "cut"); !cut.empty()) cutAfter = std::atoll(cut.c_str());
  {
    std::lock_guard lock(shared.mutex);
    // The request and its start are recorded before any byte goes out, even if sending fails
    // later.
    ++shared.requests;
    shared.starts.push_back(from);
    if (const std::string once = queryValue(query, "cutonce"); !once.empty() && shared.cutOnce.insert(name).second)
      cutAfter = std::atoll(once.c_str());
  }
  if (!sendText(fd, headers)) {
    ::close(fd);
    return;
  }
  std::ifstream in(path, std::ios::binary);
  in.seekg(from);
  std::vector<char> block(64 * 1024);
  long long sent = 0;
  while (from + sent < to) {
    long long n = std::min<long long>(static_cast<long long>(block.size()), to - from - sent);
    // With cut=100000 the blocks are 65536 and 34464, then n reaches 0 and the loop stops.
    if (cutAfter >= 0) n = std::min(n, cutAfter - sent);
    if (n <= 0) break;
    in.read(block.data(), n);
    // A short file read or a failed send ends the body early.
    if (in.gcount() != n || !sendAll(fd, block.data(), static_cast<size_t>(n))) break;
    sent += n;
    std::lock_guard lock(shared.mutex);
    shared.bytes += n;
  }
  // The reset happens only when the cut was actually reached. cut=5000 on a 3000-byte file ends
  // with sent 3000 and a normal close.
  if (cutAfter >= 0 && sent >= cutAfter) resetConnection(fd);
  else ::close(fd);  // the clean end of the body
}

}  // namespace

int runCloseDelimited(const fs::path& root, int port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::cerr << "kzu-dlserver: cannot listen\n";
    return 1;
  }
  // Printed only after listen succeeds, so a reader of stdout can connect at once.
  std::printf("port=%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  static Shared shared;  // outlives the detached connection threads
  shared.root = root;
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) {
      // Accept errors other than EINTR pause 10 ms so a persistent error does not spin the loop.
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // One thread per connection, with no limit on their number.
    std::thread([fd] { serveConnection(shared, fd); }).detach();
  }
}

}  // namespace kzu::dlserver
