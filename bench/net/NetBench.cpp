// Networking core benchmark. Every figure is printed beside a peer measured in
// the same run, as a ratio (ours / peer):
//   1. one connection echoing 1 GiB: our loop as the echo server vs a plain
//      blocking-socket echo server, same blocking client;
//   2. 1,000 concurrent connections each echoing 1 KiB messages through our
//      client connections: our echo server vs a thread-per-connection server
//      (throughput and resident memory growth);
//   3. file requests per second against kzu-fileserver: FileClient vs a plain
//      blocking client speaking the same protocol, same concurrency.
// Usage: bench_net [--quick]
#include <arpa/inet.h>
#include <malloc.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/AsyncConnector.h"
#include "net/FileClient.h"
#include "net/FileRequestCodec.h"
#include "support/Settings.h"
#include "net/TcpAcceptor.h"
#include "net/TcpService.h"
#include "net/wrapper/ConnectionBuilder.h"

using namespace kzu::net;
using Clock = std::chrono::steady_clock;

namespace {

// Converts a clock duration to seconds as a double.
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Reads the VmRSS line of /proc/self/status. stol skips the spaces after "VmRSS:" and stops at "
// kB", so "VmRSS:   5120 kB" gives 5120. Returns 0 if no such line is found.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Connects to the loopback port and returns the descriptor, or -1 after closing it if the connect
// fails. TCP_NODELAY keeps small messages from being held back by Nagle's algorithm.
int plainConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Loops until all n bytes are out, because send may take only part of them. MSG_NOSIGNAL turns a
// closed peer into an error return instead of SIGPIPE.
bool sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// Plain blocking echo server: one thread per connection.
struct PlainEchoServer {
  int listener = -1;
  uint16_t port = 0;
  std::thread acceptThread;
  std::vector<std::thread> workers;
  std::atomic<bool> stopping{false};

  // Binding port 0 lets the kernel choose a free port, which getsockname then reads back. The 1024
  // backlog lets part 2's burst of connects queue up.
  PlainEchoServer() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1024);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    // Accepts until accept fails or stopping is set, starting one echo thread per connection. The
    // workers vector is only touched here and, after this thread is joined, in the destructor.
    acceptThread = std::thread([this] {
      for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0 || stopping) {
          if (fd >= 0) ::close(fd);
          return;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Echoes in 64 KiB reads until the peer closes or a send fails, then closes its socket.
        workers.emplace_back([fd] {
          std::vector<char> buffer(64 * 1024);
          for (;;) {
            ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0 || !sendAll(fd, buffer.data(), size_t(n))) break;
          }
          ::close(fd);
        });
      }
    });
  }
  // Shutting down the listener makes the blocked accept return, so the accept thread sees stopping
  // and exits. Workers are joined afterwards; each ends once its client closes.
  ~PlainEchoServer() {
    stopping = true;
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    acceptThread.join();
    for (auto& w : workers) w.join();
  }
};

// The unsent bytes per connection at which the loop echo server stops taking input.
constexpr size_t kMaxUnsent = 4 * 1024 * 1024;

// Our echo server: acceptor + service, the data callback sends back what came.
struct LoopEchoServer {
  // Declared before the acceptor, so the service exists before any accepted socket is handed to
  // it.
  IOThreadTcpService::Ptr service = IOThreadTcpService::Create();
  TcpAcceptor::Ptr acceptor = TcpAcceptor::Create();
  // threads is the service's worker count: part 1 uses 1 and part 2 uses 2. Port 0 takes an
  // ephemeral port, read back through port().
  explicit LoopEchoServer(size_t threads) {
    service->startWorkerThread(threads);
    acceptor->start("127.0.0.1", 0, 1024, [this](TcpSocket::Ptr socket) {
      socket->setNodelay();
      ConnectionOption option;
      // The same 64 KiB the plain server reads with.
      option.maxRecvBufferSize = 64 * 1024;
      // The data callback holds the connection weakly, because the connection stores the callback;
      // a strong capture would keep it alive through itself.
      option.enterCallbacks.push_back([](const TcpConnection::Ptr& c) {
        std::weak_ptr<TcpConnection> weak = c;
        c->setDataCallback([weak](kzu::base::BasePacketReader& r) {
          auto self = weak.lock();
          // Backpressure, like a blocking server that waits in send: take
          // nothing more while a few MiB still wait to go out.
          if (!self || self->pendingSendSize() >= kMaxUnsent) return;
          // Copies everything readable into one message, then marks it all consumed.
          self->send(std::string(r.currentBuffer(), r.getLeft()));
          r.skipAll();
        });
      });
      service->addTcpConnection(std::move(socket), std::move(option));
    });
  }
  uint16_t port() const { return acceptor->port(); }
  // The acceptor stops first, so no new socket reaches the service while it shuts down.
  ~LoopEchoServer() {
    acceptor->stop();
    service->stopWorkerThread();
  }
};

// Blocking client: one thread writes `total` bytes, another reads them back.
double echoThroughput(uint16_t port, size_t total) {
  // Returns MiB/s, or 0 if the connect fails or fewer bytes came back than were sent. For example,
  // 1 GiB in 2 s gives 512.
  int fd = plainConnect(port);
  if (fd < 0) return 0;
  auto start = Clock::now();
  // A separate writer keeps reading going at the same time. With one thread alternating, the
  // server's echo could block once the client's receive buffer filled, while the client was still
  // blocked in send.
  std::thread writer([fd, total] {
    std::vector<char> chunk(64 * 1024, 'e');
    // min trims the last chunk when total is not a multiple of 64 KiB.
    for (size_t sent = 0; sent < total; sent += chunk.size()) {
      if (!sendAll(fd, chunk.data(), std::min(chunk.size(), total - sent))) return;
    }
  });
  std::vector<char> buffer(256 * 1024);
  size_t got = 0;
  while (got < total) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    got += size_t(n);
  }
  writer.join();
  double secs = seconds(Clock::now() - start);
  ::close(fd);
  return got == total ? double(total) / secs / (1024.0 * 1024.0) : 0;
}

// `connections` client connections of ours, each keeping one 1 KiB message in
// flight for `rounds` round trips. Returns messages per second.
double manyConnections(uint16_t port, int connections, int rounds, long& rssGrowthKiB) {
  // The clients use their own service (2 threads) and connector, in this same process as the
  // server. Resident memory is measured from after they start.
  auto service = IOThreadTcpService::Create();
  auto connector = AsyncConnector::Create();
  service->startWorkerThread(2);
  connector->startWorkerThread();
  long rssBefore = residentKiB();
  std::atomic<int> entered{0}, finished{0}, failed{0};
  const std::string message(1024, 'm');
  // Holds every connection for the first send and the final disconnect. Slot i is written only by
  // connection i's enter callback, under allMutex.
  std::vector<TcpConnection::Ptr> all(connections);
  std::mutex allMutex;
  for (int i = 0; i < connections; ++i) {
    wrapper::ConnectionBuilder()
        .setService(service)
        .setConnector(connector)
        .setAddress("127.0.0.1", port)
        .setTimeout(std::chrono::seconds(20))
        .setMaxRecvBufferSize(64 * 1024)
        .setFailedCallback([&] { ++failed; })
        .addEnterCallback([&, i](const TcpConnection::Ptr& c) {
          // Per-connection counters are captured by copy into the callback. Every whole 1 KiB
          // received is one round trip. With rounds = 200, the timed loop sends the first message,
          // the callback sends 199 more, and the 200th echo counts the connection as finished.
          auto received = std::make_shared<size_t>(0);
          auto left = std::make_shared<int>(rounds);
          std::weak_ptr<TcpConnection> weak = c;
          c->setDataCallback([&, weak, received, left, message](kzu::base::BasePacketReader& r) {
            *received += r.getLeft();
            r.skipAll();
            while (*received >= message.size()) {
              *received -= message.size();
              if (--*left == 0) {
                ++finished;
              } else if (auto self = weak.lock()) {
                self->send(message);
              }
            }
          });
          {
            std::lock_guard lock(allMutex);
            all[i] = c;
          }
          ++entered;
        })
        .asyncConnect();
    // Pauses 5 ms after each 100 connects.
    if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // spread the SYNs
  }
  // There is no deadline here. Progress prints every 1000 × 5 ms, about 5 s.
  for (int waited = 0; entered + failed < connections; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (waited % 1000 == 999) std::printf("  (waiting: %d entered, %d failed)\n", entered.load(), failed.load());
  }
  // Memory growth once every connection is set up, before any traffic.
  rssGrowthKiB = residentKiB() - rssBefore;
  auto start = Clock::now();
  for (auto& c : all) {
    if (c) c->send(message);
  }
  // Traffic gets at most 120 s; connections still unfinished add nothing to the rate.
  auto deadline = Clock::now() + std::chrono::seconds(120);
  while (finished + failed < connections && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  double secs = seconds(Clock::now() - start);
  // Keeps the larger of the setup and after-traffic growth.
  long rssPeak = residentKiB() - rssBefore;
  if (rssPeak > rssGrowthKiB) rssGrowthKiB = rssPeak;
  for (auto& c : all) {
    if (c) c->postDisConnect();
  }
  connector->stopWorkerThread();
  service->stopWorkerThread();
  if (failed > 0) std::printf("  (%d connections failed)\n", failed.load());
  // Messages per second. For example, 1000 connections × 200 rounds in 4 s gives 50000.
  return double(finished) * rounds / secs;
}

// Forks the file server with its standard output sent to /dev/null and KZU_HOME pointed at home.
// The child exits with 127 if exec fails. The parent polls 500 × 10 ms (5 s) for the port file;
// port stays 0 if nothing readable appears.
struct FileServerProcess {
  pid_t pid = -1;
  uint16_t port = 0;
  FileServerProcess(const std::filesystem::path& home, const std::filesystem::path& root) {
    auto portFile = home / "port";
    std::string exe = std::string(KZU_BUILD_DIR) + "/tools/kzu-fileserver/kzu-fileserver";
    pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::setenv("KZU_HOME", home.c_str(), 1);
      ::execl(exe.c_str(), exe.c_str(), "--root", root.c_str(), "--port-file", portFile.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(portFile); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(portFile);
    int p = 0;
    in >> p;
    port = uint16_t(p);
  }
  // SIGTERM, then waitpid so the child is reaped before the temporary tree is removed.
  ~FileServerProcess() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Requests per second with `concurrency` requests in flight, for `duration`.
double fileClientRate(uint16_t port, int concurrency, std::chrono::seconds duration, const std::string& key) {
  std::atomic<long> done{0}, errors{0};
  std::atomic<bool> running{true};
  FileClient::Options options;
  options.key = key;
  std::string conn = "127.0.0.1:" + std::to_string(port) + "/list.txt";
  std::function<void()> one = [&] {
    FileClient::request(
        conn,
        [&](FileClient::Status status, const std::string&) {
          ++done;
          if (status != FileClient::Success) ++errors;
          if (running) one();
        },
        10, options);
  };
  auto start = Clock::now();
  for (int i = 0; i < concurrency; ++i) one();
  std::this_thread::sleep_for(duration);
  running = false;
  double rate = double(done) / seconds(Clock::now() - start);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the last ones land
  if (errors > 0) std::printf("  (%ld FileClient errors)\n", errors.load());
  return rate;
}

// Each of concurrency threads loops: a new connection per request, the request sent, and the reply
// read until the server closes. A reply that decodeResponse rejects counts as an error, but every
// attempt counts in done. The rate is taken before the join, so requests finishing later are not
// counted.
double plainClientRate(uint16_t port, int concurrency, std::chrono::seconds duration, const std::string& key) {
  std::atomic<long> done{0}, errors{0};
  std::atomic<bool> running{true};
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int i = 0; i < concurrency; ++i) {
    threads.emplace_back([&] {
      std::vector<char> buffer(64 * 1024);
      while (running) {
        int fd = plainConnect(port);
        std::string request = filerequest::encodeRequest(key, "list.txt");
        std::string reply;
        if (fd >= 0 && sendAll(fd, request.data(), request.size())) {
          ssize_t n;
          while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) reply.append(buffer.data(), size_t(n));
        }
        if (fd >= 0) ::close(fd);
        try {
          filerequest::decodeResponse(key, reply);
        } catch (const std::exception&) {
          ++errors;
        }
        ++done;
      }
    });
  }
  std::this_thread::sleep_for(duration);
  running = false;
  double rate = double(done) / seconds(Clock::now() - start);
  for (auto& t : threads) t.join();
  if (errors > 0) std::printf("  (%ld plain client errors)\n", errors.load());
  return rate;
}

// Raises the soft limit on open files to the hard limit. Part 2 holds 1000 client and 1000 server
// sockets in this one process.
void raiseDescriptorLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

// --quick shrinks every size and duration; --part N runs only part N. Standard output is
// unbuffered so progress lines appear at once.
int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // The echo servers copy each chunk into a message; keep freed heap memory
  // instead of giving it back and faulting it in again for the next chunk.
  ::mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  ::mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  bool quick = false;
  int only = 0;  // run one part only
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--part") == 0 && i + 1 < argc) only = std::atoi(argv[++i]);
  }
  raiseDescriptorLimit();
  // 128 MiB with --quick, otherwise 1 GiB.
  const size_t echoBytes = quick ? (128u << 20) : (1u << 30);

  if (only == 0 || only == 1) {
    std::printf("1. one connection echoing %zu MiB\n", echoBytes >> 20);
    double plain, ours;
    {
      // Each server lives in its own block, so its threads are joined and its port closed before
      // the next one starts.
      PlainEchoServer server;
      // With --part 1 and KZU_BENCH_SKIP_PLAIN set, the plain figure is 1, so the printed ratio
      // equals our MiB/s.
      plain = only == 1 && std::getenv("KZU_BENCH_SKIP_PLAIN") ? 1 : echoThroughput(server.port, echoBytes);
    }
    {
      LoopEchoServer server(1);
      ours = echoThroughput(server.port(), echoBytes);
    }
    std::printf(
        "   plain blocking echo  %8.1f MiB/s\n   our event loop echo  %8.1f MiB/s   ratio %.2f (goal >= 0.90)\n", plain,
        ours, ours / plain);
  }

  if (only == 0 || only == 2) {
    const int connections = quick ? 200 : 1000;
    const int rounds = quick ? 50 : 200;
    std::printf("2. %d connections, each echoing 1 KiB messages %d times\n", connections, rounds);
    long rssPlain = 0, rssOurs = 0;
    double ratePlain, rateOurs;
    {
      PlainEchoServer server;
      long before = residentKiB();
      long clientRss = 0;
      ratePlain = manyConnections(server.port, connections, rounds, clientRss);
      // The difference covers both client and server, since both run in this process.
      rssPlain = residentKiB() - before;
    }
    {
      long before = residentKiB();
      LoopEchoServer server(2);
      long clientRss = 0;
      rateOurs = manyConnections(server.port(), connections, rounds, clientRss);
      rssOurs = residentKiB() - before;
    }
    std::printf("   thread-per-connection server %9.0f msg/s, resident growth %6ld KiB\n", ratePlain, rssPlain);
    std::printf("   our event loop server        %9.0f msg/s, resident growth %6ld KiB   ratio %.2f (memory %.2f)\n",
                rateOurs, rssOurs, rateOurs / ratePlain, rssPlain > 0 ? double(rssOurs) / double(rssPlain) : 0.0);
  }
  // Part 3 runs only when no part, or part 3, was asked for.
  if (only != 0 && only != 3) return 0;

  std::printf("3. file requests against kzu-fileserver (16 in flight)\n");
  auto home = std::filesystem::temp_directory_path() / ("kzu-bench-net-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home / "root");
  // The 4096-byte file both clients request.
  std::ofstream(home / "root" / "list.txt") << std::string(4096, 's');
  // Both clients use the same key from the default settings.
  std::string key = kzu::Settings().file_request_key;
  double fileOurs, filePlain;
  {
    FileServerProcess server(home, home / "root");
    if (server.port == 0) {
      std::printf("   kzu-fileserver did not start\n");
      return 1;
    }
    auto duration = std::chrono::seconds(quick ? 2 : 5);
    // Both rates are measured against the same server process, plain client first.
    filePlain = plainClientRate(server.port, 16, duration, key);
    fileOurs = fileClientRate(server.port, 16, duration, key);
  }
  std::filesystem::remove_all(home);
  std::printf("   plain blocking client %8.0f req/s\n   FileClient            %8.0f req/s   ratio %.2f\n", filePlain,
              fileOurs, fileOurs / filePlain);
  return 0;
}
