// Zones named by host name, and the connect times a shown server list
// measures for its zones: live, dead and slow loopback listeners.
#include "tests/mainpage/MainPageTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "ui/pages/BoxMainScripts.h"

namespace kzu::ui::mainpage_test {
namespace {

using Clock = std::chrono::steady_clock;

std::string zoneLine(const std::string& title, const std::string& host, int port) {
  return "70=G|" + title + "|acct|" + host + "|" + std::to_string(port) + "|1|extra|3";
}

// A listener with a backlog of 0 whose one queue place is always taken: a
// connect's first SYN is dropped and only its retry, about a second later,
// gets through. A connection waits a while in the queue before it is taken.
class SlowZone {
 public:
  SlowZone() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 0) != 0)
      throw std::runtime_error("slow zone cannot listen");
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    holder_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(holder_, reinterpret_cast<sockaddr*>(&address), size);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        // Held full for a moment, then emptied.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int taken = ::accept(fd_, nullptr, nullptr);
        if (taken >= 0) ::close(taken);
      }
    });
  }
  ~SlowZone() {
    stop_ = true;
    thread_.join();
    ::close(holder_);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1, holder_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Connections a listening zone was given and nobody took yet.
int waitingConnections(int fd) {
  int count = 0;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) != 1) return count;
    const int taken = ::accept(fd, nullptr, nullptr);
    if (taken < 0) return count;
    ::close(taken);
    ++count;
  }
}

// One blocking connect to 127.1.0.1:port, timed by the test itself.
double timedConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, ZonePeer::kHost, &address.sin_addr);
  const auto start = Clock::now();
  const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  ::close(fd);
  return result == 0 ? ms : -1;
}

class ZoneLatencyTest : public MainPageTest {
 protected:
  std::string selectList(const std::vector<std::string>& lines) {
    web.set("/list.txt", {200, serverList(lines)});
    const std::string json = gameJson("测速", web.url("/list.txt"), "http://127.0.0.1:9/client/game.exe");
    engine.query(1, 1, json);
    EXPECT_TRUE(pump([&] { return page->server_group_count() > 0; }));
    return boxmain::gamePageName(json);
  }
  std::string hintsFrom(std::size_t from) {
    std::string hints;
    for (const auto& script : scriptsFrom(from)) {
      if (script.rfind("window.setGameInfoHint(", 0) == 0) hints += script.substr(24, script.find('\'', 24) - 24) + ";";
    }
    return hints;
  }
};

TEST_F(ZoneLatencyTest, HostNamesAreResolvedAndANameThatDoesNotResolveSaysSo) {
  ASSERT_NE(openWithSetup(), nullptr);
  ZonePeer local(true, "127.0.0.1");
  // "localhost" may come as ::1 first, where nobody listens: the next address counts.
  // A name with an empty label fails in the resolver itself, asking no server.
  selectList({zoneLine("本机", "localhost", local.port()), zoneLine("无名", "kzu..no-such-zone", 7000)});
  struct Row {
    const char* request;
    const char* hints;
  };
  for (const Row& row :
       {Row{"[0,0]", "正在连接游戏服务器;服务器连接成功;"}, Row{"[0,1]", "正在连接游戏服务器;服务器连接失败;"}}) {
    SCOPED_TRACE(row.request);
    const std::size_t mark = scripts().size();
    engine.query(1, 2, row.request);
    ASSERT_TRUE(pump([&] { return hintsFrom(mark) == row.hints; })) << hintsFrom(mark);
  }
  EXPECT_TRUE(sawConsole("[ZONE] host name does not resolve: kzu..no-such-zone"));
}

TEST_F(ZoneLatencyTest, AShownListMeasuresLiveDeadAndSlowZones) {
  useSettings([](Settings& s) { s.zone_latency = true; });
  ASSERT_NE(openWithSetup(), nullptr);
  ZonePeer live(true), dead(false);
  SlowZone slow;
  const std::size_t mark = scripts().size();
  const std::string pageName =
      selectList({zoneLine("活", ZonePeer::kHost, live.port()), zoneLine("断", ZonePeer::kHost, dead.port()),
                  zoneLine("慢", "127.0.0.1", slow.port())});
  ASSERT_TRUE(pump([&] { return page->zone_latency(0, 0) && page->zone_latency(0, 1) && page->zone_latency(0, 2); },
                   std::chrono::seconds(20)));
  const double measured = *page->zone_latency(0, 0);
  const double ours = timedConnect(live.port());
  ASSERT_GE(ours, 0);
  EXPECT_GE(measured, 0);
  EXPECT_NEAR(measured, ours, 5.0);
  EXPECT_LT(*page->zone_latency(0, 1), 0);
  // The SYN retry: about a second, well past a loopback connect.
  EXPECT_GT(*page->zone_latency(0, 2), 500.0);
  EXPECT_LT(*page->zone_latency(0, 2), 2000.0);

  // The figures reach the list frame in one script: a figure and its colour per zone.
  ASSERT_TRUE(pump([&] {
    for (const auto& script : scriptsFrom(mark))
      if (script.find("setZoneFigures('server_list/" + pageName + ".html'") != std::string::npos &&
          script.find("[0,1,'×','zone-dead']") != std::string::npos && script.find("[0,2,'") != std::string::npos &&
          script.find("zone-slow") != std::string::npos)
        return true;
    return false;
  }));

  // Another game: the measure of this list stops and its figures go.
  engine.query(1, 7, "");
  EXPECT_FALSE(page->zone_latency(0, 0).has_value());
}

TEST_F(ZoneLatencyTest, SwitchedOffNothingConnectsUntilTheClick) {
  ASSERT_NE(openWithSetup(), nullptr);
  ZonePeer live(true);
  selectList({zoneLine("活", ZonePeer::kHost, live.port())});
  EXPECT_EQ(LatencyRound::runningThreads(), 0);
  EXPECT_EQ(page->latency_rounds(), 0u);
  const std::size_t mark = scripts().size();
  engine.query(1, 2, "[0,0]");
  ASSERT_TRUE(pump([&] { return sawScript(boxmain::kButtonsEnabled, mark); }));
  // Only the click's own check came.
  EXPECT_EQ(waitingConnections(live.fd()), 1);
  EXPECT_FALSE(page->zone_latency(0, 0).has_value());
}

}  // namespace
}  // namespace kzu::ui::mainpage_test
