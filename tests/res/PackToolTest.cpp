// kzu-pack as a program, and the kzu executable carrying box.res and writing it
// into a fresh main folder on its first launch.
#include <gtest/gtest.h>

#include <signal.h>

#include <random>

#include "tests/res/ArchiveFixture.h"
#include "res/ArchiveLog.h"
#include "platform/Platform.h"
#include "res/ResourceArchive.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kzu::test::readText;
using kzu::test::writeText;

// Runs the built kzu-pack program with args and returns its exit code and the output the tests
// search.
kzu::test::RunResult pack(const std::vector<std::string>& args) {
  return kzu::test::runProgram(kzu::test::builtBinary("tools/kzu-pack/kzu-pack"), args);
}

class PackTool : public ::testing::Test {
 protected:
  // The source tree has a Chinese folder, a blank in a file name, an empty file, and a module of
  // 50000 seeded random bytes, so runs are repeatable.
  PackTool() {
    kzu::res::archive_log::set_level(4);
    writeText(src_ / "html" / "box_interface.html", "<html>主页</html>");
    writeText(src_ / "html" / "图片" / "背景 图.png", std::string(3000, '\x89'));
    writeText(src_ / "html" / "empty.css", "");
    std::mt19937 rng(7);
    std::string noise(50000, '\0');
    for (char& c : noise) c = char(rng());
    writeText(src_ / "libkzuview.so", noise);
  }
  ~PackTool() override { kzu::res::archive_log::set_level(1); }

  kzu::test::Sandbox box_{"kzu-pack"};
  fs::path src_ = box_ / "src";
};

TEST_F(PackTool, PacksListsAndExtractsDeterministically) {
  // First form: a folder plus a name=path mapping. Second form: -C packs src's contents under
  // relative names. Equal bytes show that both give the same names and that packing is
  // deterministic.
  auto a = pack({"pack", (box_ / "a.res").string(), (src_ / "html").string(),
                 "libkzuview.so=" + (src_ / "libkzuview.so").string()});
  ASSERT_EQ(a.exitCode, 0) << a.output;
  auto b = pack({"pack", (box_ / "b.res").string(), "-C", src_.string()});
  ASSERT_EQ(b.exitCode, 0) << b.output;
  EXPECT_EQ(readText(box_ / "a.res"), readText(box_ / "b.res"));

  auto listed = pack({"list", (box_ / "a.res").string()});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  // list prints stored names with backslashes; Chinese text and blanks appear as they are.
  for (const char* name : {"html\\box_interface.html", "html\\图片\\背景 图.png", "html\\empty.css", "libkzuview.so"})
    EXPECT_NE(listed.output.find(name), std::string::npos) << name << "\n" << listed.output;

  auto out = box_ / "out";
  auto extracted = pack({"extract", (box_ / "a.res").string(), out.string()});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
  // extract turns backslashes back into folders under out.
  for (const char* rel : {"html/box_interface.html", "html/图片/背景 图.png", "html/empty.css", "libkzuview.so"})
    EXPECT_EQ(readText(out / rel), readText(src_ / rel)) << rel;

  // Literal key, equal to kKey.
  kzu::res::ResourceArchive archive("qofnej");
  archive.open(box_ / "a.res");
  EXPECT_EQ(archive.entry_count(), 4u);
}

TEST_F(PackTool, KeyComesFromTheOptionOrTheSetting) {
  // --ini takes archive_key from the file and --key gives it directly; with the wrong key list
  // cannot open the archive and exits 1.
  writeText(box_ / "kzu.ini", "archive_key=zyxwvu\n");
  ASSERT_EQ(pack({"pack", "--ini", (box_ / "kzu.ini").string(), (box_ / "k.res").string(), (src_ / "html").string()})
                .exitCode,
            0);
  EXPECT_EQ(pack({"list", "--key", "zyxwvu", (box_ / "k.res").string()}).exitCode, 0);
  auto wrong = pack({"list", "--key", "qofnej", (box_ / "k.res").string()});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_NE(wrong.output.find("打开存档失败"), std::string::npos) << wrong.output;
}

TEST_F(PackTool, ClearMessagesForBadInput) {
  // A link to a path that does not exist; packing html must name it in the error.
  fs::create_symlink(box_ / "gone", src_ / "html" / "dangling.js");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  // Exit code 1 for input that fails, 2 for usage errors such as a level outside 0–9 or an unknown
  // command.
  const Case cases[] = {
      {{"pack", (box_ / "x.res").string(), (box_ / "missing").string()}, 1, "no such file or folder"},
      {{"pack", (box_ / "x.res").string(), (src_ / "html").string()}, 1, "dangling.js"},
      {{"list", (src_ / "html" / "box_interface.html").string()}, 1, "打开存档失败"},
      {{"list", (box_ / "missing.res").string()}, 1, "打开存档失败"},
      {{"pack", "--level", "12", "x.res"}, 2, "--level takes 0 to 9"},
      {{"frobnicate"}, 2, "unknown command"},
  };
  for (const Case& c : cases) {
    auto r = pack(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.message << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

TEST_F(PackTool, ListPrintsNamesEscapedAndReportsUnreadableOnes) {
  using kzu::res::test::bytes_of;
  // Names with terminal escape sequences, a forged listing line built from newlines and tabs, a C1
  // control in UTF-8 form, and invalid UTF-8 bytes.
  std::string archive = kzu::res::test::make_archive({
      {"html\\ok.html", bytes_of("ok")},
      {"clear\x1b[2J\x1b[H", bytes_of("1")},
      {"fake\n0\t0\tplain\tforged", bytes_of("2")},
      {std::string("c1\xc2\x9b"
                   "31m"),
       bytes_of("3")},
      {std::string("bad\xff\xfe\x7f"), bytes_of("4")},
      {"zz-unreadable", bytes_of("5")},
  });
  // The last entry in name order gets a name length the reader refuses.
  kzu::res::test::patch_entry(archive, 5, [](kzu::res::ArchiveEntry& e) { e.name_length = 1500; });
  writeText(box_ / "hostile.res", archive);

  auto listed = pack({"list", (box_ / "hostile.res").string()});
  // One unreadable name makes list exit 1, but the other names are still printed.
  EXPECT_EQ(listed.exitCode, 1) << listed.output;
  for (const char* shown :
       {"\tclear\\x1b[2J\\x1b[H\n", "\tfake\\x0a0\\x090\\x09plain\\x09forged\n", "\tc1\\u009b31m\n",
        "\tbad\\xff\\xfe\\x7f\n", "\thtml\\ok.html\n", "1 of 6 entries have a name that cannot be read"})
    EXPECT_NE(listed.output.find(shown), std::string::npos) << shown << "\n" << listed.output;
  // No raw ESC byte, and no line may begin with the forged text.
  EXPECT_EQ(listed.output.find('\x1b'), std::string::npos);
  EXPECT_EQ(listed.output.find("\nforged"), std::string::npos);

  auto out = box_ / "out";
  auto extracted = pack({"extract", (box_ / "hostile.res").string(), out.string()});
  // extract also exits 1 and reports the unreadable name, but still writes the readable entries.
  EXPECT_EQ(extracted.exitCode, 1) << extracted.output;
  EXPECT_NE(extracted.output.find("1 of 6 entries have a name that cannot be read"), std::string::npos)
      << extracted.output;
  EXPECT_EQ(readText(out / "html" / "ok.html"), "ok");
}

TEST_F(PackTool, ExtractNeverWritesThroughALinkInTheDestination) {
  ASSERT_EQ(pack({"pack", (box_ / "a.res").string(), "-C", src_.string()}).exitCode, 0);
  const fs::path out = box_ / "out", outside = box_ / "outside";
  fs::create_directories(out);
  fs::create_directories(outside);
  writeText(outside / "victim", "keep");
  // out/html leads to a folder outside out, and out/libkzuview.so leads to victim.
  fs::create_directory_symlink(outside, out / "html");
  fs::create_symlink(outside / "victim", out / "libkzuview.so");

  auto r = pack({"extract", (box_ / "a.res").string(), out.string()});
  // The folder link makes extract fail with a message about the link; nothing lands in outside,
  // and victim keeps its text.
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("symbolic link"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(outside / "box_interface.html"));
  EXPECT_EQ(readText(outside / "victim"), "keep");
  // A link standing at the file's own name is replaced, not written through.
  EXPECT_FALSE(fs::is_symlink(out / "libkzuview.so"));
  EXPECT_EQ(readText(out / "libkzuview.so"), readText(src_ / "libkzuview.so"));
}

TEST(EmbeddedArchive, KzuWritesItsArchiveOnFirstLaunch) {
  kzu::test::Sandbox box{"kzu-embedded"};
  const fs::path home = box / "kzu游戏盒子";
  fs::create_directories(box / "run");
  fs::create_directories(box / "user");
  const fs::path built = kzu::test::builtBinary("main/box.res");
  const std::string expected = readText(built);
  // box.res is built beside the program and must be non-empty for the search below to mean
  // anything.
  ASSERT_FALSE(expected.empty());
  // The executable carries the archive byte for byte.
  EXPECT_NE(readText(kzu::test::builtBinary("main/kzu")).find(expected), std::string::npos);

  // Home, runtime folder and user home all point into the sandbox; empty DISPLAY and
  // WAYLAND_DISPLAY leave no display to use.
  std::map<std::string, std::string> env = {{"KZU_HOME", home.string()},
                                            {"XDG_RUNTIME_DIR", (box / "run").string()},
                                            {"HOME", (box / "user").string()},
                                            {"DISPLAY", ""},
                                            {"WAYLAND_DISPLAY", ""}};
  // Run a copy: the box it installs deletes its installer afterwards, and the
  // built program must stay for the other tests.
  fs::create_directories(box / "dl");
  fs::copy_file(kzu::test::builtBinary("main/kzu"), box / "dl" / "kzu");
  // The first launch gets up to 60 seconds.
  auto r = kzu::test::runProgram(box / "dl" / "kzu", {}, env, std::chrono::seconds(60));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // Polls for up to 20 seconds until the installed box.res matches the built one byte for byte.
  bool written = kzu::test::waitUntil([&] { return readText(home / "box.res") == expected; }, std::chrono::seconds(20));
  // The installed main program may still run (a UI build waits for a display);
  // end the processes this test started.
  kzu::test::waitUntil([&] { return kzu::platform::processesByExecutablePath(home / "kzu").empty(); },
                       std::chrono::seconds(5));
  // Any process still running from home/kzu after 5 seconds is killed.
  for (int pid : kzu::platform::processesByExecutablePath(home / "kzu")) ::kill(pid, SIGKILL);
  // Checked only after the cleanup, so the processes are ended even when the archive was never
  // written.
  EXPECT_TRUE(written) << r.output;
}

}  // namespace
