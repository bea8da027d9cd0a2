// Starting game clients for real: a native test program, a .exe through a
// stand-in Wine command, the LF stand-in library, and the LG report channel.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "game/adapters/CopyDataChannel.h"
#include "game/adapters/GameLauncher.h"
#include "game/adapters/LFCrypto.h"
#include "game/adapters/LFInterface.h"
#include "game/adapters/LGInterface.h"
#include "platform/ChildProcess.h"
#include "platform/Platform.h"
#include "tests/adapters/PeStub.h"
#include "tests/login/LoginTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace GameInterface;
namespace fs = std::filesystem;

const kzu::test::Sandbox& home() {
  static kzu::test::Sandbox box("launch-home");
  return box;
}
const bool kHomeSet = [] { return setenv("KZU_HOME", home().path().c_str(), 1) == 0; }();

// A program that writes its working folder, its arguments, two Wine
// variables and the report channel folder, one per line, to `out` once it is done.
fs::path writeRecorder(const fs::path& at, const fs::path& out) {
  fs::create_directories(at.parent_path());
  kzu::test::writeText(at,
                       "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done;"
                       " echo \"WINEDEBUG=$WINEDEBUG\"; echo \"WINEPREFIX=$WINEPREFIX\";"
                       " echo \"KZU_COPYDATA_DIR=$KZU_COPYDATA_DIR\"; } > '" +
                           out.string() + ".tmp' && mv '" + out.string() + ".tmp' '" + out.string() + "'\n");
  ::chmod(at.c_str(), 0755);
  return at;
}

std::vector<std::string> waitLines(const fs::path& out) {
  if (!kzu::test::waitUntil([&] { return fs::exists(out); })) return {};
  std::vector<std::string> lines;
  std::string text = kzu::test::readText(out), line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Passwords and answers may hold blanks and tabs, and fields may be empty:
// every argument reaches the client as it was given, never split or dropped.
TEST(GameLaunch, NativeProgramGetsArgumentsAndItsFolder) {
  kzu::test::Sandbox box("launch");
  auto game = writeRecorder(box / "game dir/client.sh", box / "out");
  LaunchConfig config;
  const std::vector<std::string> args = {"4|1.2.3.4|7000|65538|a|pass word|\tanswer  two||", "", "second  arg"};
  auto pid = LaunchGame(game.string(), args, true, config);
  ASSERT_TRUE(pid);
  auto lines = waitLines(box / "out");
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(fs::path(lines[0]), fs::canonical(box / "game dir"));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 4), args);
  EXPECT_EQ(lines[4], "WINEDEBUG=");  // no Wine settings for a native program
}

TEST(GameLaunch, WindowsProgramRunsThroughWine) {
  kzu::test::Sandbox box("launch");
  auto wine = writeRecorder(box / "bin/fake-wine", box / "out");
  kzu::test::writePeStub(box / "games/Client.EXE", kzu::test::kPeAmd64);
  LaunchConfig config;
  config.wine = wine.string();
  config.winePrefix = box / "prefix";
  unsetenv("WINEPREFIX");

  // The LF start command is the one that goes through here in practice.
  LFConfig lfConfig;
  lfConfig.launch = config;
  LFInterface lfi(lfConfig);
  StartGameInfo s;
  s.gameExePath = (box / "games/Client.EXE").string();
  s.host = "h";
  s.port = 7000;
  s.account = "acc";
  ASSERT_TRUE(lfi.StartGame(s, false));
  auto lines = waitLines(box / "out");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(fs::path(lines[0]), fs::canonical(box / "games"));
  EXPECT_EQ(lines[1], (box / "games/Client.EXE").string());
  EXPECT_EQ(lines[2], "0");
  EXPECT_EQ(lines[3], "AUPhAEPvqir2Wd7yjeSM65AgdIpnlRk=");
  EXPECT_EQ(lines[4], "694529945");
  EXPECT_EQ(lines[5], "WINEDEBUG=fixme-all");  // errors stay in the game's log
  EXPECT_EQ(lines[6], "WINEPREFIX=" + (box / "prefix").string());
  EXPECT_TRUE(fs::is_directory(box / "prefix"));

  // A prefix the user chose wins, and a bare command name is found in PATH.
  fs::remove(box / "out");
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", ((box / "bin").string() + ":" + oldPath).c_str(), 1);
  setenv("WINEPREFIX", "/users/own/prefix", 1);
  config.wine = "fake-wine";
  auto pid = LaunchGame((box / "games/Client.EXE").string(), {"1|2"}, true, config);
  setenv("PATH", oldPath.c_str(), 1);
  unsetenv("WINEPREFIX");
  ASSERT_TRUE(pid);
  lines = waitLines(box / "out");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "1|2");
  EXPECT_EQ(lines[4], "WINEPREFIX=/users/own/prefix");
}

TEST(GameLaunch, Failures) {
  kzu::test::Sandbox box("launch");
  kzu::test::writeText(box / "not-executable", "#!/bin/sh\n");
  kzu::test::writePeStub(box / "game.exe", kzu::test::kPeAmd64);
  kzu::test::writeText(box / "text.exe", "MZ but no Windows program");
  LaunchConfig noWine;
  noWine.wine = (box / "no-such-wine").string();
  struct Case {
    std::string exe;
    LaunchConfig config;
    std::string warning;  // empty: no warning at all
  };
  const Case cases[] = {
      {(box / "missing").string(), LaunchConfig{}, ""},
      {"", LaunchConfig{}, ""},
      {(box / "not-executable").string(), LaunchConfig{}, "Warning: " + kzu::platform::systemErrorText(EACCES)},
      {(box / "game.exe").string(), noWine, "Warning: 没有找到 Wine（设置 wine=" + noWine.wine + "）"},
      {(box / "text.exe").string(), noWine, "Warning: text.exe 不是 x86 的 Windows 程序"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();  // no sink installed: standard error
    auto pid = LaunchGame(c.exe, {"x"}, true, c.config);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(pid) << c.exe;
    if (c.warning.empty()) {
      EXPECT_EQ(err, "") << c.exe;
    } else {
      EXPECT_NE(err.find(c.warning), std::string::npos) << c.exe << ": " << err;
    }
  }
}

TEST(GameLaunch, WarningSinkReplacesStandardError) {
  kzu::test::Sandbox box("launch");
  kzu::test::writeText(box / "not-executable", "#!/bin/sh\n");
  std::vector<std::string> shown;
  SetWarningSink([&](const std::string& text) { shown.push_back(text); });
  testing::internal::CaptureStderr();
  EXPECT_FALSE(LaunchGame((box / "not-executable").string(), {}, true, LaunchConfig{}));
  std::string err = testing::internal::GetCapturedStderr();
  SetWarningSink(nullptr);
  EXPECT_EQ(err, "");
  EXPECT_EQ(shown, std::vector<std::string>{kzu::platform::systemErrorText(EACCES)});
}

TEST(LGInterface, StartOpensTheReportChannel) {
  kzu::test::Sandbox box("launch");
  setenv("XDG_RUNTIME_DIR", box.path().c_str(), 1);
  auto game = writeRecorder(box / "lg/client.sh", box / "out");
  LaunchConfig config;
  LGInterface lgi(config);
  kzu::logintest::RecordingCallback cb;
  lgi.SetCallback(&cb);
  AccountInfo a;
  a.gameExePath = game.string();
  a.host = "1.2.3.4";
  a.port = 7000;
  a.callbackWindow = 65538;
  a.account = "a";
  a.text1 = "x  y";  // blanks and tabs stay inside the one argument
  a.text2 = "\tz";
  ASSERT_TRUE(lgi.ChangePassword(a));
  auto lines = waitLines(box / "out");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "4|1.2.3.4|7000|65538|a|x  y|\tz");
  // The client learns the channel's folder from its environment.
  ASSERT_EQ(lines[4].rfind("KZU_COPYDATA_DIR=", 0), 0u);
  fs::path folder = lines[4].substr(std::string("KZU_COPYDATA_DIR=").size());
  EXPECT_EQ(folder.string(), lgi.ReportFolder());
  std::string record("\x04\0\0\0\x01\0\0\0done\0", 13);
  ASSERT_TRUE(CopyDataChannel::Send(folder, 65538, 0x2001, record));
  ASSERT_TRUE(kzu::test::waitUntil([&] { return cb.count() == 1; }));
  EXPECT_EQ(cb.last().kind, "change");
  EXPECT_TRUE(cb.last().ok);
  EXPECT_EQ(cb.last().text, "done");
  ASSERT_TRUE(CopyDataChannel::Send(folder, 65538, 0x1234, record));  // not ours: ignored
  ASSERT_TRUE(CopyDataChannel::Send(folder, 65538, 0x2001, std::string("\x09\0\0\0\x01\0\0\0x\0", 10)));
  // Both were read once a later record arrives (one socket, in order).
  ASSERT_TRUE(CopyDataChannel::Send(folder, 65538, 0x2001, std::string("\x01\0\0\0\x02\0\0\0\0", 9)));
  ASSERT_TRUE(kzu::test::waitUntil([&] { return cb.count() == 2; }));
  EXPECT_EQ(cb.last().kind, "connect");
}

// The channel's folder: one only this user can enter, under a name nobody
// can guess (so nobody can claim it first), gone when the channel closes.
TEST(CopyDataChannel, LivesInAPrivateFolder) {
  kzu::test::Sandbox box("channel");
  struct Case {
    const char* name;
    bool runtimeDir;
  };
  for (const Case& c : {Case{"in XDG_RUNTIME_DIR", true}, Case{"in the temp folder", false}}) {
    SCOPED_TRACE(c.name);
    fs::path base = box / (c.runtimeDir ? "runtime" : "tmp");
    fs::create_directories(base);
    if (c.runtimeDir) {
      setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
      setenv("TMPDIR", base.c_str(), 1);
    }
    CopyDataChannel one, two;
    ASSERT_TRUE(one.Open(7, [](uint32_t, const std::string&) {}));
    ASSERT_TRUE(two.Open(7, [](uint32_t, const std::string&) {}));
    for (const CopyDataChannel* ch : {&one, &two}) {
      EXPECT_EQ(ch->Folder().parent_path(), base);
      struct stat st {};
      ASSERT_EQ(::lstat(ch->Folder().c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_EQ(st.st_uid, ::getuid());
      EXPECT_TRUE(fs::exists(CopyDataChannel::SocketIn(ch->Folder(), 7)));
    }
    EXPECT_NE(one.Folder(), two.Folder());  // not a fixed name
    fs::path gone = one.Folder();
    one.Close();
    EXPECT_FALSE(fs::exists(gone));
    unsetenv("TMPDIR");
  }
}

// Opening the channel never changes the process-wide file mode mask, not
// even for a moment: another thread creating files meanwhile would get it.
TEST(CopyDataChannel, LeavesTheUmaskAlone) {
  kzu::test::Sandbox box("channel");
  setenv("XDG_RUNTIME_DIR", box.path().c_str(), 1);
  auto umaskNow = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Umask:", 0) == 0) return line;
    }
    return std::string();
  };
  const std::string before = umaskNow();
  ASSERT_FALSE(before.empty());
  std::atomic<bool> stop{false};
  std::atomic<int> looks{0};
  std::string seen;
  std::thread watcher([&] {
    while (!stop) {
      std::string now = umaskNow();
      if (now != before) seen = now;
      ++looks;
    }
  });
  CopyDataChannel channel;
  for (int i = 0; i < 300 || looks < 2000; ++i) {
    ASSERT_TRUE(channel.Open(static_cast<uint32_t>(i), [](uint32_t, const std::string&) {}));
    channel.Close();
  }
  stop = true;
  watcher.join();
  EXPECT_EQ(seen, "") << "was " << before;
}

TEST(LFInterface, StandInLibraryAnswersThroughTheEntryPoints) {
  kzu::test::Sandbox box("lf");
  setenv("LF_STANDIN_TRACE", (box / "trace").c_str(), 1);
  LFConfig config;
  config.library = kzu::test::builtBinary("tools/lf-standin/libGameLoginCall.so").string();
  {
    LFConfig wrongKey = config;
    wrongKey.key = "0123456789abcdef";
    LFInterface lfi(wrongKey);
    ASSERT_TRUE(lfi.Init());
    EXPECT_FALSE(lfi.Connect("127.0.0.1", 7000));  // the library cannot read our table
  }
  LFInterface lfi(config);
  kzu::logintest::RecordingCallback cb;
  lfi.SetCallback(&cb);
  ASSERT_TRUE(lfi.Init());
  ASSERT_TRUE(lfi.Connect("127.0.0.1", 7000));
  ASSERT_TRUE(kzu::test::waitUntil([&] { return cb.count() >= 2; }));
  EXPECT_EQ(cb.results()[0].kind, "connect");
  EXPECT_TRUE(cb.results()[0].ok);
  EXPECT_EQ(cb.results()[1].kind, "status");

  AccountInfo a;
  a.account = "longaccount1";  // cut to 9 bytes in the record
  a.text1 = "pw1234";
  a.text2 = "name";
  a.text3 = "1990/01/02";
  a.text4 = "q1";
  a.text5 = "a1";
  a.text6 = "q2";
  a.text7 = "a2";
  ASSERT_TRUE(lfi.RegisterAccount(a));
  ASSERT_TRUE(lfi.RegisterAccount(a));
  ASSERT_TRUE(kzu::test::waitUntil([&] { return cb.count() >= 4; }));
  EXPECT_TRUE(cb.results()[2].ok);
  EXPECT_FALSE(cb.results()[3].ok);

  AccountInfo change = a;
  change.text1 = "pw1234";
  change.text2 = "pw5678";
  ASSERT_TRUE(lfi.ChangePassword(change));
  AccountInfo get = a;
  get.text1 = "1990/01/02";
  get.text2 = "q1";
  get.text3 = "a1";
  get.text4 = "q2";
  get.text5 = "a2";
  ASSERT_TRUE(lfi.GetPassword(get));
  ASSERT_TRUE(kzu::test::waitUntil([&] { return cb.count() >= 6; }));
  EXPECT_EQ(cb.results()[4].kind, "change");
  EXPECT_TRUE(cb.results()[4].ok);
  EXPECT_EQ(cb.results()[5].kind, "getpass");
  EXPECT_TRUE(cb.results()[5].ok);
  EXPECT_EQ(cb.results()[5].text, "pw5678");
  lfi.Uninit();
  std::string trace = kzu::test::readText(box / "trace");
  // "longaccou" in hex, then the zero that ends the 10-byte field.
  EXPECT_NE(trace.find("register 6c6f6e676163636f7500"), std::string::npos) << trace;
  EXPECT_NE(trace.find("free"), std::string::npos);
}

// Once SetCallback(nullptr) returns, no answer of the login library is
// still running with the old target, and none starts.
TEST(LFInterface, ClearingTheCallbackWaitsForAnswersInFlight) {
  LFConfig config;
  config.library = kzu::test::builtBinary("tools/lf-standin/libGameLoginCall.so").string();
  LFInterface lfi(config);
  kzu::logintest::HoldingCallback holding;
  lfi.SetCallback(&holding);
  ASSERT_TRUE(lfi.Init());
  ASSERT_TRUE(lfi.Connect("127.0.0.1", 7000));
  AccountInfo a;
  a.account = "holder";
  a.text1 = "pw1234";
  ASSERT_TRUE(lfi.RegisterAccount(a));
  ASSERT_TRUE(kzu::test::waitUntil([&] { return holding.entered.load(); }));
  holding.clearing();
  lfi.SetCallback(nullptr);
  holding.clearedNow();
  EXPECT_FALSE(holding.overlapped) << "SetCallback(nullptr) returned while an answer was running";
  EXPECT_TRUE(holding.finished);
  ASSERT_TRUE(lfi.RegisterAccount(a));
  lfi.Uninit();  // the library's thread has answered everything once it is gone
  auto results = holding.results();
  ASSERT_EQ(results.size(), 3u);  // connect, status, the first registration
  EXPECT_EQ(results[2].kind, "register");
}

}  // namespace

// The engine's switches are for the web view alone; a client keeps everything
// else, the player's own WEBKIT_ settings too. Both ways of starting a program.
TEST(ClientEnvironment, LeavesOutTheEngineSwitchesAndKeepsThePlayers) {
  kzu::test::Sandbox box("launch-env");
  const fs::path script = box / "env.sh";
  kzu::test::writeText(script, "#!/bin/sh\nenv > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n");
  ::chmod(script.c_str(), 0755);
  const std::vector<std::pair<const char*, const char*>> set = {
      {kzu::platform::kEngineOnlyEnvironment, "WEBKIT_DISABLE_COMPOSITING_MODE::WEBKIT_DISABLE_DMABUF_RENDERER"},
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      {"WEBKIT_FORCE_SANDBOX", "0"},
      {"KZU_PLAYER_SETTING", "a b=c"}};
  for (const auto& [name, value] : set) setenv(name, value, 1);
  kzu::platform::StartOptions options;
  options.extraEnvironment = {"KZU_PLAYER_SETTING=given"};

  auto check = [](const std::string& env) {
    const std::string lines = "\n" + env;
    EXPECT_EQ(lines.find("\nWEBKIT_DISABLE_COMPOSITING_MODE="), std::string::npos);
    EXPECT_EQ(lines.find("\nWEBKIT_DISABLE_DMABUF_RENDERER="), std::string::npos);
    EXPECT_EQ(lines.find(std::string("\n") + kzu::platform::kEngineOnlyEnvironment), std::string::npos);
    EXPECT_NE(lines.find("\nWEBKIT_FORCE_SANDBOX=0\n"), std::string::npos);
    EXPECT_NE(lines.find("\nKZU_PLAYER_SETTING=given\n"), std::string::npos);
    EXPECT_EQ(lines.find("\nKZU_PLAYER_SETTING=a b=c"), std::string::npos);
    EXPECT_NE(lines.find("\nKZU_HOME="), std::string::npos);
  };
  {
    SCOPED_TRACE("detached");
    ASSERT_TRUE(kzu::platform::startProcess(script, {(box / "detached").string()}, options).ok);
    ASSERT_TRUE(kzu::test::waitUntil([&] { return fs::exists(box / "detached"); }));
    check(kzu::test::readText(box / "detached"));
  }
  {
    SCOPED_TRACE("waited for");
    ASSERT_TRUE(kzu::platform::runToEnd(script, {(box / "waited").string()}, options, 10000).started);
    check(kzu::test::readText(box / "waited"));
  }
  for (const auto& [name, value] : set) unsetenv(name);
}
