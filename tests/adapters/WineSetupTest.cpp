// What the box decides before Wine starts a client (bitness, which loader,
// the player's texts), the font mapping file, the run records and the end of
// a watched client. Wine layouts are small fixtures of files: a script
// command over lib/wine loaders, a 32-bit loader this kernel cannot execute.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "game/adapters/ClientRuns.h"
#include "game/adapters/ClientWatch.h"
#include "game/adapters/GameLauncher.h"
#include "game/adapters/WineSetup.h"
#include "platform/Platform.h"
#include "tests/adapters/PeStub.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace GameInterface;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const kzu::test::Sandbox& home() {
  static kzu::test::Sandbox box("wine setup 主目录");
  return box;
}
const bool kHomeSet = [] { return setenv("KZU_HOME", home().path().c_str(), 1) == 0; }();

void executable(const fs::path& at, const std::string& text) {
  fs::create_directories(at.parent_path());
  kzu::test::writeText(at, text);
  ::chmod(at.c_str(), 0755);
}

// A 32-bit ELF header with nothing behind it: no kernel can execute it, as
// this machine's kernel cannot execute any 32-bit program.
void elf32(const fs::path& at) {
  std::string bytes(
      "\x7f"
      "ELF\x01\x01\x01",
      7);
  bytes.resize(52, '\0');
  executable(at, bytes);
}

void elf64(const fs::path& at) {
  fs::create_directories(at.parent_path());
  fs::copy_file("/bin/true", at, fs::copy_options::overwrite_existing);
}

TEST(WineSetup, PeKindFromTheHeader) {
  kzu::test::Sandbox box("pe");
  kzu::test::writePeStub(box / "32.exe", kzu::test::kPeI386);
  kzu::test::writePeStub(box / "64.exe", kzu::test::kPeAmd64);
  kzu::test::writePeStub(box / "arm.exe", 0xaa64);
  kzu::test::writeText(box / "mz.exe", "MZ");
  std::string badOffset(0x40, '\0');
  badOffset[0] = 'M';
  badOffset[1] = 'Z';
  badOffset[0x3c] = '\x7f';
  badOffset[0x3f] = '\x7f';  // far past the end
  kzu::test::writeText(box / "far.exe", badOffset);
  const std::pair<const char*, PeKind> cases[] = {
      {"32.exe", PeKind::Windows32},  {"64.exe", PeKind::Windows64},   {"arm.exe", PeKind::OtherMachine},
      {"mz.exe", PeKind::NotWindows}, {"far.exe", PeKind::NotWindows}, {"missing.exe", PeKind::Unreadable},
  };
  for (const auto& [name, kind] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadPeKind(box / name), kind);
  }
}

TEST(WineSetup, PlansSayWhatIsMissing) {
  kzu::test::Sandbox box("wine layouts");
  const std::string script = "#!/bin/sh\nexit 0\n";
  // Debian-like: bin/wine over lib/wine/{wine,wine64}; the 32-bit one cannot run.
  executable(box / "debian/bin/wine", script);
  elf32(box / "debian/lib/wine/wine");
  elf64(box / "debian/lib/wine/wine64");
  // Only 64-bit Wine installed.
  executable(box / "only64/bin/wine", script);
  elf64(box / "only64/lib/wine/wine64");
  // A script with no loaders where we know to look: let it try.
  executable(box / "other/wine", script);
  kzu::test::writePeStub(box / "c32.exe", kzu::test::kPeI386);
  kzu::test::writePeStub(box / "c64.exe", kzu::test::kPeAmd64);
  kzu::test::writeText(box / "elf.exe",
                       "\x7f"
                       "ELF");

  struct Case {
    const char* client;
    fs::path wine;
    bool ok;
    std::vector<std::string> says;  // parts of the problem text
    fs::path runner;
  };
  const Case cases[] = {
      {"c64.exe", box / "none/wine", false, {"没有找到 Wine", "sudo apt install wine wine64"}, {}},
      {"c32.exe", box / "only64/bin/wine", false, {"32 位 Windows 程序", "wine32:i386"}, {}},
      {"c32.exe", box / "debian/bin/wine", false, {"不能运行 32 位程序", "lib/wine/wine 无法执行"}, {}},
      {"elf.exe", box / "debian/bin/wine", false, {"elf.exe 不是 x86 的 Windows 程序"}, {}},
      // The script would pick the 32-bit loader, which fails even for 64-bit clients.
      {"c64.exe", box / "debian/bin/wine", true, {}, box / "debian/lib/wine/wine64"},
      {"c64.exe", box / "only64/bin/wine", true, {}, box / "only64/lib/wine/wine64"},
      {"c32.exe", box / "other/wine", true, {}, box / "other/wine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.client) + " with " + c.wine.string());
    WinePlan plan = PlanWineStart(box / c.client, c.wine.string());
    EXPECT_EQ(plan.ok, c.ok) << plan.problem;
    for (const auto& part : c.says) EXPECT_NE(plan.problem.find(part), std::string::npos) << plan.problem;
    if (c.ok) {
      EXPECT_EQ(plan.runner, c.runner);
    }
  }
  WinePlan direct = PlanWineStart(box / "c64.exe", (box / "debian/bin/wine").string());
  EXPECT_EQ(direct.environment, std::vector<std::string>{"WINELOADER=" + (box / "debian/lib/wine/wine64").string()});
}

TEST(WineSetup, PrefixIsReadyOnlyWithItsMarker) {
  kzu::test::Sandbox box("prefix");
  EXPECT_FALSE(IsWinePrefixReady(box / "p"));
  kzu::test::writeText(box / "p/system.reg", "WINE REGISTRY Version 2\n");
  EXPECT_FALSE(IsWinePrefixReady(box / "p"));  // cut before the end of its preparation: no marker
  kzu::test::writeText(box / "p/.kzu-prepared", "wine\n");
  EXPECT_TRUE(IsWinePrefixReady(box / "p"));

  unsetenv("WINEPREFIX");
  EXPECT_EQ(WinePrefixFor(box / "own"), box / "own");
  setenv("WINEPREFIX", "/players/prefix", 1);
  EXPECT_EQ(WinePrefixFor(box / "own"), fs::path("/players/prefix"));
  unsetenv("WINEPREFIX");
}

TEST(WineSetup, FontReplacementsAreUtf16RegeditText) {
  const std::string reg = FontReplacementsReg("Noto \"Serif\" CJK SC");
  ASSERT_GE(reg.size(), 2u);
  EXPECT_EQ(reg.substr(0, 2), "\xff\xfe");
  std::string ascii;  // the UTF-16 text's low bytes where the high byte is 0
  std::u16string wide;
  for (size_t i = 2; i + 1 < reg.size(); i += 2) {
    const char16_t c = static_cast<unsigned char>(reg[i]) | static_cast<unsigned char>(reg[i + 1]) << 8;
    wide.push_back(c);
    if (c < 0x80) ascii.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(ascii.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
  EXPECT_NE(ascii.find("[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]"), std::string::npos);
  for (const char* line :
       {"\"SimSun\"=\"Noto \\\"Serif\\\" CJK SC\"", "\"NSimSun\"=", "\"SimHei\"=", "\"Microsoft YaHei\"="}) {
    EXPECT_NE(ascii.find(line), std::string::npos) << line;
  }
  EXPECT_NE(wide.find(u"\"宋体\"="), std::u16string::npos);
  EXPECT_NE(wide.find(u"\"微软雅黑\"="), std::u16string::npos);
}

TEST(WineSetup, MissingLocaleTextNamesTheCommand) {
  EXPECT_NE(MissingLocaleText("zh_CN.UTF-8")
                .find("echo 'zh_CN.UTF-8 UTF-8' | sudo tee -a /etc/locale.gen && sudo locale-gen"),
            std::string::npos);
  EXPECT_NE(MissingLocaleText("zh_CN.GBK").find("'zh_CN.GBK GBK'"), std::string::npos);
  EXPECT_FALSE(kzu::platform::isLocaleAvailable("xx_NOWHERE.UTF-8"));
  EXPECT_TRUE(kzu::platform::isLocaleAvailable("C"));
}

TEST(ClientRuns, SurviveARestartAndStayBounded) {
  kzu::test::Sandbox box("runs");
  const fs::path file = box / "client-runs.txt";
  const ClientRun odd{"名字\t带\\制表\n符", "区 1", 1700000000, 1700000100, -3};
  constexpr std::size_t kBound = 6;
  {
    ClientRuns runs(file, kBound);
    ASSERT_TRUE(runs.add(odd));
    ASSERT_TRUE(runs.add({"g", "z", 10, 11, 0}));
  }
  EXPECT_EQ(ClientRuns(file, kBound).runs(), (std::vector<ClientRun>{odd, {"g", "z", 10, 11, 0}}));  // after a restart
  {
    ClientRuns runs(file, kBound);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(runs.add({"g", "z", i, i + 1, i % 3}));
  }
  auto runs = ClientRuns(file, kBound).runs();
  ASSERT_EQ(runs.size(), kBound);
  EXPECT_EQ(runs.front(), (ClientRun{"g", "z", 4, 5, 1}));
  EXPECT_EQ(runs.back(), (ClientRun{"g", "z", 9, 10, 0}));
  std::vector<ClientRun> parsed;
  ASSERT_TRUE(ClientRuns::parse(ClientRuns::format({odd}), parsed));
  EXPECT_EQ(parsed, std::vector<ClientRun>{odd});
}

// A run is written when the client starts (so a box closed before its client
// keeps it) and gets its end when the client ends.
TEST(ClientRuns, ARunGetsItsEndLater) {
  kzu::test::Sandbox box("runs");
  ClientRuns runs(box / "client-runs.txt");
  ASSERT_TRUE(runs.add({"甲", "一区", 5, 0, -1}));
  ASSERT_TRUE(runs.add({"乙", "一区", 6, 0, -1}));
  ASSERT_TRUE(runs.finish({"甲", "一区", 5, 9, 2}));
  ASSERT_TRUE(runs.finish({"丙", "", 7, 8, 0}));  // its start was never written
  const std::vector<ClientRun> expected = {{"甲", "一区", 5, 9, 2}, {"乙", "一区", 6, 0, -1}, {"丙", "", 7, 8, 0}};
  EXPECT_EQ(ClientRuns(box / "client-runs.txt").runs(), expected);
}

TEST(ClientRuns, ADamagedFileIsSetAside) {
  const std::string good = ClientRuns::format({{"g", "z", 1, 2, 0}});
  const std::string damaged[] = {
      "something else\n",       good.substr(0, good.size() - 3), good + "g\tz\t1\t2\n",
      good + "g\tz\tx\t2\t0\n", good + "bad\\q\tz\t1\t2\t0\n",
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    kzu::test::Sandbox box("runs");
    kzu::test::writeText(box / "client-runs.txt", text);
    ClientRuns runs(box / "client-runs.txt");
    EXPECT_TRUE(runs.runs().empty());
    EXPECT_EQ(kzu::test::readText(box / "client-runs.txt.damaged"), text);
    ASSERT_TRUE(runs.add({"新", "", 5, 6, 0}));
    EXPECT_EQ(ClientRuns(box / "client-runs.txt").runs().size(), 1u);
  }
}

TEST(ClientWatch, LogFileNamesStayInTheLogFolder) {
  const fs::path logs = kzu::platform::mainFolder() / "logs";
  const std::pair<std::string, std::string> cases[] = {
      {"传奇 世界", "传奇 世界.wine.log"},
      {"../up", "game.wine.log"},
      {"a\\b", "game.wine.log"},
      {"..", "game.wine.log"},
      {"", "game.wine.log"},
  };
  for (const auto& [game, file] : cases) EXPECT_EQ(ClientLogFile(game, true), logs / file) << game;
  EXPECT_EQ(ClientLogFile("传奇", false), logs / "传奇.client.log");
}

// A native client that fails at once: its output is in its log, the run is
// recorded, and the end sink gets the last lines; one that runs long enough
// and ends well is only recorded; one started outside a game start is neither.
TEST(ClientWatch, AQuickOrFailedEndIsReportedWithItsLog) {
  kzu::test::Sandbox box("watch");
  executable(box / "bad client/run.sh",
             "#!/bin/sh\nfor i in $(seq 1 30); do echo \"line $i\"; done\necho 'err: no dll' >&2\nexit 7\n");
  executable(box / "good/run.sh", "#!/bin/sh\nsleep 1\n");
  std::mutex mutex;
  std::vector<ClientEnd> ends;
  SetClientEndSink([&](const ClientEnd& e) {
    std::lock_guard<std::mutex> lock(mutex);
    ends.push_back(e);
  });
  const auto before = ClientRuns::box().runs().size();
  LaunchConfig config;
  config.quickExit = 500ms;
  SetClientContext({"坏 游戏", "一区"});
  ASSERT_TRUE(LaunchGame((box / "bad client/run.sh").string(), {}, true, config));
  SetClientContext({"好游戏", "二区"});
  ASSERT_TRUE(LaunchGame((box / "good/run.sh").string(), {}, true, config));
  // Not a game start (an account operation's client): only its log.
  SetClientContext({});
  ASSERT_TRUE(LaunchGame((box / "bad client/run.sh").string(), {}, true, config));
  ASSERT_TRUE(kzu::test::waitUntil([&] { return WatchedClients() == 0; }, 20s));
  SetClientEndSink(nullptr);
  SetClientContext({});

  ASSERT_EQ(ends.size(), 1u);
  const ClientEnd& bad = ends[0];
  EXPECT_EQ(bad.game, "坏 游戏");
  EXPECT_EQ(bad.exitCode, 7);
  EXPECT_FALSE(bad.windows);
  EXPECT_EQ(bad.log, kzu::platform::mainFolder() / "logs" / "坏 游戏.client.log");
  EXPECT_EQ(bad.lastLines.substr(bad.lastLines.rfind('\n') + 1), "err: no dll");
  EXPECT_EQ(bad.lastLines.rfind("line 20\n", 0), 0u) << bad.lastLines;  // the last 12 lines
  EXPECT_NE(kzu::test::readText(bad.log).find("line 1\n"), std::string::npos);
  const std::string text = ClientEndText(bad);
  for (const char* part : {"run.sh", "退出码 7", "err: no dll", "完整日志："}) {
    EXPECT_NE(text.find(part), std::string::npos) << text;
  }
  EXPECT_NE(text.find(bad.log.string()), std::string::npos);

  auto runs = ClientRuns::box().runs();
  ASSERT_EQ(runs.size(), before + 2);
  std::sort(runs.end() - 2, runs.end(), [](const ClientRun& a, const ClientRun& b) { return a.game < b.game; });
  EXPECT_EQ(runs[before].game, "坏 游戏");
  EXPECT_EQ(runs[before].zone, "一区");
  EXPECT_EQ(runs[before].exitCode, 7);
  EXPECT_EQ(runs[before + 1].game, "好游戏");
  EXPECT_EQ(runs[before + 1].exitCode, 0);
  EXPECT_LE(runs[before + 1].start, runs[before + 1].end);
  // The record is on disk for the next start.
  EXPECT_EQ(ClientRuns(kzu::platform::mainFolder() / "client-runs.txt").runs().size(), runs.size());
}

TEST(ClientWatch, ALongLogKeepsItsHeadAndTail) {
  kzu::test::Sandbox box("watch");
  // ~1.6 MiB of output, then the line that tells why.
  executable(box / "noisy/run.sh",
             "#!/bin/sh\nhead -c 1600000 /dev/zero | tr '\\0' 'x' | fold -w 99\necho\necho 'the reason'\nexit 3\n");
  SetClientContext({"吵闹", ""});
  ASSERT_TRUE(LaunchGame((box / "noisy/run.sh").string(), {}, true, LaunchConfig{}));
  ASSERT_TRUE(kzu::test::waitUntil([&] { return WatchedClients() == 0; }, 30s));
  SetClientContext({});
  const fs::path log = ClientLogFile("吵闹", false);
  EXPECT_LE(fs::file_size(log), kClientLogCap + 200);
  const std::string text = kzu::test::readText(log);
  EXPECT_NE(text.find("日志过长"), std::string::npos);
  EXPECT_EQ(LastLines(log, 1), "the reason");
}

TEST(ClientWatch, LastLinesOfShortAndEmptyLogs) {
  kzu::test::Sandbox box("lines");
  struct Row {
    const char* text;
    int count;
    const char* last;
  };
  // A client that wrote nothing, or only blank lines, leaves an empty log.
  constexpr Row rows[] = {
      {"", 3, ""},          {"\n\n", 3, ""}, {"one", 3, "one"}, {"\nlast\n", 1, "last"}, {"a\nb\nc\n", 2, "b\nc"},
      {"a\nb\n", 5, "a\nb"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    kzu::test::writeText(box / "client.log", row.text);
    EXPECT_EQ(LastLines(box / "client.log", row.count), row.last);
  }
  EXPECT_EQ(LastLines(box / "missing.log", 3), "");
}

}  // namespace
