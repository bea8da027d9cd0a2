/*
 * Carries out FileClient requests on a process-wide service and connector that are created on
 * first use and never destroyed. request() checks the connection string, picks a random I/O loop
 * and hands the work to doConnect() on that loop. doConnect() encodes the request, resolves a
 * non-numeric host on a detached thread, and connectTo() builds the connection. Every outcome of
 * one request goes through a shared RequestState, whose finish() lets only the first of connect
 * failure, deadline, oversize or disconnect call report(), so the callback fires once. A Lookup
 * settles once on its loop, by either the resolver's answer or the connect time-out timer.
 */
#include "net/FileClient.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "net/AsyncConnector.h"
#include "net/FileRequestCodec.h"
#include "support/Settings.h"
#include "net/base/NetLog.h"
#include "net/sys/SocketOps.h"
#include "net/wrapper/ConnectionBuilder.h"

namespace kzu::net {

namespace {

struct ClientCore {
  IOThreadTcpService::Ptr service;
  AsyncConnector::Ptr connector;
};

// Kept until the process ends: requests may still be in flight during exit.
ClientCore& core() {
  // The static local's initializer runs once even when first calls race, and the heap object is
  // never deleted, so it is still there while static destructors run at exit.
  static ClientCore* instance = [] {
    auto* c = new ClientCore{IOThreadTcpService::Create(), AsyncConnector::Create()};
    c->service->startWorkerThread(2);
    c->connector->startWorkerThread();
    return c;
  }();
  return *instance;
}

// State of one request, shared by its connection's callbacks.
struct RequestState {
  FileClient::Callback callback;
  std::string response;
  std::atomic<bool> finished{false};
  // Checked in the data callback against the bytes already held plus the bytes just read.
  size_t maxResponseSize = 0;
  // Armed once the connection is entered; report() cancels it so it cannot fire after another
  // outcome won.
  base::TimerMgr::TimerPtr deadline;

  // True for the one caller that gets to report.
  bool finish() { return !finished.exchange(true); }
  // Called only by the caller that won finish(); the callback is moved out and cleared first,
  // which also releases whatever it captured while the connection may still hold the state.
  void report(FileClient::Status status, const std::string& text) {
    if (deadline) deadline->cancel();
    deadline.reset();
    auto cb = std::move(callback);
    callback = nullptr;
    // The connection may hold this state a while longer; the bytes are done with.
    std::string().swap(response);
    if (cb) cb(status, text);
  }
};

// Blocking lookup that returns dotted IPv4 text, or empty on failure; only the first AF_INET
// result is used, turned back into text with NI_NUMERICHOST. Here it runs only on the detached
// lookup thread.
std::string resolveIpv4(const std::string& host) {
  if (sys::isIpv4Text(host)) return host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // On failure `found` was never allocated, so returning before freeaddrinfo is correct.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
  std::string text;
  char buffer[64] = {};
  if (::getnameinfo(found->ai_addr, found->ai_addrlen, buffer, sizeof buffer, nullptr, 0, NI_NUMERICHOST) == 0) {
    text = buffer;
  }
  ::freeaddrinfo(found);
  return text;
}

// Runs once the server has closed: an empty buffer means no answer at all, and a decoded but empty
// body is reported as NotFound rather than Success.
void deliverResponse(RequestState& state, const std::string& key) {
  if (state.response.empty()) {
    state.report(FileClient::Error, "empty response");
    return;
  }
  std::string content;
  try {
    content = filerequest::decodeResponse(key, state.response);
  } catch (const std::exception& e) {
    state.report(FileClient::Error, e.what());
    return;
  } catch (...) {
    state.report(FileClient::Error, "unknown decrypt error");
    return;
  }
  if (content.empty()) {
    state.report(FileClient::NotFound, "");
  } else {
    state.report(FileClient::Success, content);
  }
}

}  // namespace

ITcpService::Ptr FileClient::service() { return core().service; }

// Splits at the first colon, e.g. "host:8080/a/b" gives host "host", port 8080, path "a/b"; the
// slash itself is dropped and no slash gives an empty path.
bool FileClient::parseConnectionString(const std::string& conn, Target& target) {
  size_t colon = conn.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  size_t slash = conn.find('/', colon + 1);
  std::string port = conn.substr(colon + 1, slash == std::string::npos ? std::string::npos : slash - colon - 1);
  // At most five digits, so the loop tops out at 99999 and cannot overflow; 0 and 65536..99999 are
  // rejected after it.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  target.host = conn.substr(0, colon);
  target.port = static_cast<uint16_t>(value);
  target.path = slash == std::string::npos ? std::string() : conn.substr(slash + 1);
  return true;
}

void FileClient::request(const std::string& conn, Callback callback, int timeoutSeconds) {
  request(conn, std::move(callback), timeoutSeconds, Options{});
}

// An empty key is filled from settings before queuing; the lambda takes copies because it may run
// later on another thread.
void FileClient::request(const std::string& conn, Callback callback, int timeoutSeconds, const Options& options) {
  Target target;
  if (!parseConnectionString(conn, target)) {
    if (callback) callback(Error, "invalid connection string: " + conn);
    return;
  }
  EventLoop::Ptr loop = core().service->getRandomEventLoop();
  if (!loop) {
    if (callback) callback(Error, "IO service not running");
    return;
  }
  Options resolved = options;
  if (resolved.key.empty()) resolved.key = kzu::Settings::current().file_request_key;
  // Runs at once when called on that loop's thread, otherwise queued and the loop woken.
  loop->runInLoop([target, callback = std::move(callback), timeoutSeconds, resolved]() mutable {
    doConnect(target.host, target.port, target.path, std::move(callback), timeoutSeconds, resolved);
  });
}

namespace {

// Connects to a dotted address, sends the request and collects the reply.
void connectTo(const std::shared_ptr<RequestState>& state, const std::string& ip, uint16_t port,
               const std::string& request, std::chrono::milliseconds connectTimeout,
               const FileClient::Options& options) {
  // Copied out so the callbacks below own their key and deadline.
  std::string key = options.key;
  auto deadline = options.responseDeadline;
  wrapper::ConnectionBuilder builder;
  builder.setService(core().service)
      .setConnector(core().connector)
      .setAddress(ip, port)
      .setTimeout(connectTimeout)
      .addSocketProcessCallback([](TcpSocket& socket) { socket.setNodelay(); })
      .setFailedCallback([state] {
        if (state->finish()) state->report(FileClient::Error, "connection failed");
      })
      .addEnterCallback([state, request, key, deadline](const TcpConnection::Ptr& connection) {
        // Weak, because the connection holds these callbacks; a strong capture would keep the
        // connection alive through its own callbacks.
        std::weak_ptr<TcpConnection> weak = connection;
        // Loop thread from here on: the deadline timer runs on the same loop.
        state->deadline = connection->getEventLoop()->getTimerMgr()->addTimer(deadline, [state, weak] {
          // Loses to any earlier outcome; otherwise it reports Timeout before asking for the
          // close, so the disconnect callback then finds finish() already taken.
          if (!state->finish()) return;
          state->report(FileClient::Timeout, "response timeout");
          if (auto c = weak.lock()) c->postDisConnect();
        });
        connection->send(request);
        connection->setDataCallback([state, weak](base::BasePacketReader& reader) {
          // After an outcome, incoming bytes are dropped instead of kept.
          if (state->finished) {
            reader.skipAll();
            return;
          }
          // Checked before appending, so the buffer never exceeds the limit: with 10 bytes of room
          // left, a 20-byte read fails the request.
          if (state->response.size() + reader.getLeft() > state->maxResponseSize) {
            reader.skipAll();
            if (state->finish()) state->report(FileClient::Error, "response too large");
            if (auto c = weak.lock()) c->postDisConnect();
            return;
          }
          state->response.append(reader.currentBuffer(), reader.getLeft());
          reader.skipAll();
        });
        // The server closing the connection marks the end of the response; decoding happens only
        // when no earlier outcome won.
        connection->setDisConnectCallback([state, key](const TcpConnection::Ptr&) {
          if (state->finish()) deliverResponse(*state, key);
        });
      });
  try {
    builder.asyncConnect();
  } catch (const std::exception& e) {
    if (state->finish()) state->report(FileClient::Error, e.what());
  }
}

// A name lookup in progress. Touched only on the thread of `loop`.
struct Lookup {
  // `settled` stops the second of timer and resolver answer; both run on this loop, so it needs no
  // lock.
  EventLoop::Ptr loop;
  bool settled = false;
  base::TimerMgr::TimerPtr timer;
};

}  // namespace

void FileClient::doConnect(const std::string& host, uint16_t port, const std::string& path, Callback callback,
                           int timeoutSeconds, const Options& options) {
  auto state = std::make_shared<RequestState>();
  state->callback = std::move(callback);
  state->maxResponseSize = options.maxResponseSize;

  std::string request;
  try {
    request = filerequest::encodeRequest(options.key, path);
  } catch (const std::exception& e) {
    // finish() comes first so report() is only ever called by the finish() winner, even here where
    // nothing else holds the state yet.
    state->finish();
    state->report(Error, e.what());
    return;
  }
  // int64_t keeps a large second count from overflowing int: 5 becomes 5000 ms.
  const auto timeout = std::chrono::milliseconds(int64_t(timeoutSeconds) * 1000);
  if (sys::isIpv4Text(host)) {
    connectTo(state, host, port, request, timeout, options);
    return;
  }

  // A lookup may take seconds (or hang): it runs on a thread of its own so
  // that no I/O loop waits for it, and it counts against the connect time-out.
  auto lookup = std::make_shared<Lookup>();
  lookup->loop = core().service->getRandomEventLoop();
  if (!lookup->loop) {
    state->finish();
    state->report(Error, "IO service not running");
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  auto settle = [lookup, state, host, port, request, timeout, started, options](const std::string& ip) {
    // The later of the timer and the resolver's answer returns here.
    if (lookup->settled) return;
    lookup->settled = true;
    if (lookup->timer) lookup->timer->cancel();
    lookup->timer.reset();
    if (ip.empty()) {
      if (state->finish()) state->report(Error, "DNS resolve failed: " + host);
      return;
    }
    auto left =
        timeout - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The lookup's time comes off the connect time-out, e.g. 5000 ms minus 1200 ms leaves 3800 ms;
    // the 1 ms floor keeps a late answer from getting zero or a negative value.
    connectTo(state, ip, port, request, std::max(left, std::chrono::milliseconds(1)), options);
  };
  // If the resolver already answered, no timer is armed; otherwise expiry settles with an empty
  // address.
  lookup->loop->runInLoop([lookup, settle, timeout] {
    if (lookup->settled) return;
    lookup->timer = lookup->loop->getTimerMgr()->addTimer(timeout, [settle] { settle(std::string()); });
  });
  auto resolver = options.resolver;
  try {
    // The captures keep `lookup` and `settle` alive until the thread returns, even after the
    // request has settled.
    std::thread([lookup, settle, resolver, host] {
      std::string ip;
      base::runIsolated("name lookup", [&] { ip = resolver ? resolver(host) : resolveIpv4(host); });
      lookup->loop->runInLoop([settle, ip] { settle(ip); });
    }).detach();
  } catch (const std::system_error&) {
    // When no thread can be created, the request fails as a failed lookup, still on the loop
    // thread.
    lookup->loop->runInLoop([settle] { settle(std::string()); });
  }
}

}  // namespace kzu::net
