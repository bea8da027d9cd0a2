// The socket a second start knocks on: where it lives, who may reach it, and
// what is left of it when the box ends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kzu::platform::WakeChannel;

// Sets XDG_RUNTIME_DIR (or unsets it) for one test and puts it back.
class RuntimeFolder {
 public:
  explicit RuntimeFolder(const std::optional<fs::path>& folder) {
    if (const char* now = std::getenv("XDG_RUNTIME_DIR")) saved_ = now;
    if (folder) setenv("XDG_RUNTIME_DIR", folder->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }
  ~RuntimeFolder() {
    if (saved_) setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  std::optional<std::string> saved_;
};

class WakeChannelTest : public ::testing::Test {
 protected:
  kzu::test::Sandbox sandbox{"kzu-wake"};
  fs::path home = sandbox.path() / "主 目录";
  fs::path runtime = sandbox.path() / "run";
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(runtime);
  }
};

TEST_F(WakeChannelTest, TheChannelLivesWhereOnlyTheUserCanReachIt) {
  struct Case {
    const char* what;
    std::optional<fs::perms> runtimeMode;  // nullopt: no XDG_RUNTIME_DIR
    bool inRuntime;
  };
  const Case cases[] = {
      {"a private runtime folder", fs::perms::owner_all, true},
      {"a runtime folder others may enter", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
       false},
      {"no runtime folder", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.runtimeMode) fs::permissions(runtime, *c.runtimeMode, fs::perm_options::replace);
    RuntimeFolder env(c.runtimeMode ? std::optional<fs::path>(runtime) : std::nullopt);
    const fs::path path = WakeChannel::pathFor(home, "kzu");
    EXPECT_EQ(path.parent_path(), c.inRuntime ? runtime : home) << path;
    // Two boxes in two main folders are two channels.
    EXPECT_NE(WakeChannel::pathFor(home / "other", "kzu"), path);
  }
  // A main folder too deep for a socket address, and no runtime folder: none.
  RuntimeFolder none(std::nullopt);
  EXPECT_TRUE(WakeChannel::pathFor(home / std::string(120, 'x'), "kzu").empty());
}

TEST_F(WakeChannelTest, AKnockWakesTheHolderUntilItEnds) {
  const fs::path path = home / ".wake.sock";
  EXPECT_FALSE(WakeChannel::wake(path)) << "nobody listens yet";
  std::atomic<int> woken{0};
  auto channel = WakeChannel::listen(path, [&](const std::string&) { ++woken; });
  ASSERT_NE(channel, nullptr);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u) << "others may connect";
  EXPECT_TRUE(WakeChannel::wake(path));
  EXPECT_TRUE(WakeChannel::wake(path));
  EXPECT_EQ(woken.load(), 2);
  // A caller that connects and says nothing holds up nobody for long.
  int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_TRUE(WakeChannel::wake(path));
  ::close(silent);
  channel.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_FALSE(WakeChannel::wake(path));
  EXPECT_EQ(woken.load(), 3);
}

TEST_F(WakeChannelTest, AStaleSocketIsReplacedAndAForeignFileLeftAlone) {
  const fs::path path = home / ".wake.sock";
  {
    // What a box that died leaves behind: the socket file, nobody listening.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  auto channel = WakeChannel::listen(path, [](const std::string&) {});
  ASSERT_NE(channel, nullptr);
  EXPECT_TRUE(WakeChannel::wake(path));
  channel.reset();

  kzu::test::writeText(path, "not ours to remove");
  int error = 0;
  EXPECT_EQ(WakeChannel::listen(
                path, [](const std::string&) {}, &error),
            nullptr);
  EXPECT_EQ(error, EEXIST);
  EXPECT_EQ(kzu::test::readText(path), "not ours to remove");
}

// The token a second start was given reaches the running box, so the desktop
// lets it take the focus; anything that is not a token is dropped on the way.
TEST_F(WakeChannelTest, TheCallersActivationTokenComesAlong) {
  const fs::path path = home / ".wake.sock";
  std::mutex lock;
  std::vector<std::string> tokens;
  auto channel = WakeChannel::listen(path, [&](const std::string& token) {
    std::lock_guard<std::mutex> guard(lock);
    tokens.push_back(token);
  });
  ASSERT_NE(channel, nullptr);
  const std::string longest(512, 't');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"sway-kzu-1_TIME_1234", "sway-kzu-1_TIME_1234"},
      {"my-launcher/5:8_TIME98765", "my-launcher/5:8_TIME98765"},
      {longest, longest},
      {longest + "t", ""},
      {"two words", ""},
      {"line\nwake", ""},
      {"令牌", ""},
  };
  for (const auto& [given, expected] : cases) EXPECT_TRUE(WakeChannel::wake(path, given)) << given;

  // A caller of an older box says "wake" and waits for the answer without
  // ending its side: it is still answered.
  int older = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::connect(older, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::send(older, "wake\n", 5, MSG_NOSIGNAL), 5);
  char answer[8] = {};
  EXPECT_EQ(::recv(older, answer, sizeof answer - 1, 0), 3);
  EXPECT_STREQ(answer, "ok\n");
  ::close(older);

  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(tokens.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(tokens[i], cases[i].second) << cases[i].first;
  EXPECT_EQ(tokens.back(), "");
}

}  // namespace
