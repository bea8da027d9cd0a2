#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Platform.h"

namespace kzu::platform {
namespace fs = std::filesystem;

namespace {

// A request is "wake\n", then "token <activation token>\n" when the caller
// was started with one; the caller ends its side after it. A box of an older
// version reads only the first line and answers all the same.
constexpr char kRequest[] = "wake\n";
constexpr char kTokenLine[] = "token ";
constexpr char kAnswer[] = "ok\n";
constexpr std::size_t kRequestCap = 1024;
constexpr std::size_t kTokenCap = 512;

// Activation tokens and startup ids are printable text without blanks.
bool plausibleToken(const std::string& token) {
  if (token.empty() || token.size() > kTokenCap) return false;
  for (unsigned char c : token) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// The token a request carries; empty when none (or none that is well formed).
std::string tokenOf(const std::string& request) {
  const std::size_t start = sizeof kRequest - 1 + sizeof kTokenLine - 1;
  if (request.compare(sizeof kRequest - 1, sizeof kTokenLine - 1, kTokenLine) != 0) return {};
  const std::size_t end = request.find('\n', start);
  if (end == std::string::npos) return {};
  std::string token = request.substr(start, end - start);
  return plausibleToken(token) ? token : std::string();
}

bool fitsSocketAddress(const fs::path& path) { return path.native().size() < sizeof(sockaddr_un::sun_path); }

sockaddr_un addressOf(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

// A private runtime folder: ours and closed to everybody else.
bool privateFolder(const char* folder) {
  struct stat st {};
  return folder != nullptr && *folder == '/' && ::stat(folder, &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

void setTimeout(int fd, int option, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

fs::path WakeChannel::pathFor(const fs::path& mainFolder, const std::string& instanceName) {
  // One channel per main folder: boxes installed in two folders are two boxes.
  std::uint64_t hash = 1469598103934665603ull;
  const std::string folder = mainFolder.lexically_normal().string();
  for (unsigned char c : folder) hash = (hash ^ c) * 1099511628211ull;
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(hash));
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (privateFolder(runtime)) {
    fs::path path = fs::path(runtime) / ("kzu-" + std::string(tag) + ".sock");
    if (fitsSocketAddress(path)) return path;
  }
  fs::path path = mainFolder / (".UpdateManager_" + instanceName + ".sock");
  return fitsSocketAddress(path) ? path : fs::path();
}

std::unique_ptr<WakeChannel> WakeChannel::listen(const fs::path& path, std::function<void(const std::string&)> onWake,
                                                 int* error) {
  auto fail = [&](int e) -> std::unique_ptr<WakeChannel> {
    if (error != nullptr) *error = e;
    return nullptr;
  };
  if (path.empty() || !fitsSocketAddress(path)) return fail(ENAMETOOLONG);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // Only our own socket, left by a box that died, is taken away.
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return fail(EEXIST);
    ::unlink(path.c_str());
  }
  std::unique_ptr<WakeChannel> channel(new WakeChannel());
  channel->listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (channel->listener_ < 0) return fail(errno);
  sockaddr_un address = addressOf(path);
  if (::bind(channel->listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(errno);
  channel->path_ = path;
  // Connecting needs write access to the socket file; the peer check below
  // covers the moment before this.
  ::chmod(path.c_str(), 0600);
  if (::listen(channel->listener_, 4) != 0 || ::pipe2(channel->stopPipe_, O_CLOEXEC) != 0) return fail(errno);
  channel->onWake_ = std::move(onWake);
  channel->thread_ = std::thread([raw = channel.get()] { raw->serve(); });
  return channel;
}

void WakeChannel::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ucred peer{};
    socklen_t size = sizeof peer;
    bool ours = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
    // A caller that never writes must not hold up the next one for long.
    setTimeout(client, SO_RCVTIMEO, 1000);
    setTimeout(client, SO_SNDTIMEO, 1000);
    // Read to the caller's end of the request (an older caller never ends
    // it: its time-out ends the reading instead).
    std::string request;
    char chunk[256];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (ours && request.size() < kRequestCap && std::chrono::steady_clock::now() < deadline) {
      ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      request.append(chunk, static_cast<std::size_t>(n));
      if (request.size() >= sizeof kRequest - 1 && request.compare(0, sizeof kRequest - 1, kRequest) != 0) break;
    }
    if (request.compare(0, sizeof kRequest - 1, kRequest) == 0) {
      if (onWake_) onWake_(tokenOf(request));
      ::send(client, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
    }
    ::close(client);
  }
}

bool WakeChannel::wake(const fs::path& path, const std::string& token) {
  if (path.empty() || !fitsSocketAddress(path)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  setTimeout(fd, SO_RCVTIMEO, 2000);
  setTimeout(fd, SO_SNDTIMEO, 2000);
  sockaddr_un address = addressOf(path);
  std::string request = kRequest;
  if (plausibleToken(token)) request += kTokenLine + token + "\n";
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
            ::shutdown(fd, SHUT_WR) == 0;
  char answer[8] = {};
  ok = ok && ::recv(fd, answer, sizeof answer - 1, 0) > 0 && std::strcmp(answer, kAnswer) == 0;
  ::close(fd);
  return ok;
}

WakeChannel::~WakeChannel() {
  if (thread_.joinable()) {
    char stop = 1;
    (void)!::write(stopPipe_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : {listener_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace kzu::platform
