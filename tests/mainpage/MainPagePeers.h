// Loopback peers of the main page's tests: a web server for setup texts,
// server lists and statistics, and sockets that stand for game servers.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kzu::ui::mainpage_test {

// An HTTP server on 127.0.0.1 with answers a test can change while it runs.
class WebPeer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    bool held = false;  // waits until release() before answering
  };

  WebPeer();
  ~WebPeer();

  void set(const std::string& path, Answer answer);
  void release();
  int hits(const std::string& path) const;
  std::vector<std::string> posts(const std::string& path) const;
  std::string url(const std::string& path) const;
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex lock_;
  std::condition_variable released_;
  bool open_ = false;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::vector<std::string>> posts_;
};

// A game server stand-in on a loopback address: listening, or closed.
class ZonePeer {
 public:
  static constexpr const char* kHost = "127.1.0.1";
  explicit ZonePeer(bool listening, const char* host = kHost);
  ~ZonePeer();
  int port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace kzu::ui::mainpage_test
