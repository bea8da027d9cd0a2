#include "tests/mainpage/MainPagePeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kzu::ui::mainpage_test {

WebPeer::WebPeer() {
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(lock_);
    ++hits_[request.path];
    if (request.method == "POST") posts_[request.path].push_back(request.body);
    auto it = answers_.find(request.path);
    if (it == answers_.end()) {
      response.status = 404;
      return;
    }
    // The answer is copied so that a set() made while this request waits does not alter its reply.
    Answer answer = it->second;
    // The wait gives up lock_, so set, hits and posts keep working meanwhile. Once open_ is true,
    // later held answers reply at once.
    if (answer.held) released_.wait(lock, [this] { return open_; });
    response.status = answer.status;
    // A path such as "/a.html" is served as UTF-8 HTML; every other path is served as plain text.
    const bool html = request.path.size() > 5 && request.path.compare(request.path.size() - 5, 5, ".html") == 0;
    response.set_content(answer.body, html ? "text/html; charset=utf-8" : "text/plain");
  };
  server_.Get(".*", handle);
  server_.Post(".*", handle);
  // The port is chosen by the system and returned; zero or less means binding failed.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("web peer cannot listen");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::yield();
}

WebPeer::~WebPeer() {
  // Releasing first lets any handler stuck on a held answer return before the server stops.
  release();
  server_.stop();
  thread_.join();
}

void WebPeer::set(const std::string& path, Answer answer) {
  std::lock_guard lock(lock_);
  answers_[path] = std::move(answer);
}

void WebPeer::release() {
  {
    std::lock_guard lock(lock_);
    open_ = true;
  }
  released_.notify_all();
}

int WebPeer::hits(const std::string& path) const {
  std::lock_guard lock(lock_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::vector<std::string> WebPeer::posts(const std::string& path) const {
  std::lock_guard lock(lock_);
  auto it = posts_.find(path);
  return it == posts_.end() ? std::vector<std::string>{} : it->second;
}

std::string WebPeer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

ZonePeer::ZonePeer(bool listening, const char* host) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, host, &address.sin_addr);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("zone peer cannot bind");
  }
  socklen_t size = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  if (listening) {
    ::listen(fd_, 8);
  } else {
    // A port that was just free and now has nobody behind it: refused.
    ::close(fd_);
    // Marked closed so the destructor does not close the descriptor a second time.
    fd_ = -1;
  }
}

ZonePeer::~ZonePeer() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kzu::ui::mainpage_test
