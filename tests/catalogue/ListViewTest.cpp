// The kzu-listview preview tool, run as a real program on fixture files.
#include "platform/Platform.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace kzu::test {
namespace {

// The function-local static looks up the built tool on the first call and reuses it in every later
// test.
const std::filesystem::path& listview() {
  static const std::filesystem::path path = builtBinary("tools/kzu-listview/kzu-listview");
  return path;
}

// Each test gets its own sandbox. run points KZU_HOME at a home directory inside it and returns
// the exit code with the output.
class ListViewTest : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) {
    return runProgram(listview(), args, {{"KZU_HOME", (sandbox / "home").string()}});
  }
  // By default the UTF-8 text is written converted to GBK, since lists are read as GBK unless
  // --utf8 is passed. The path is returned ready to use as an argument.
  std::string fixture(const std::string& name, const std::string& utf8, bool gbk = true) {
    std::filesystem::path path = sandbox / name;
    writeText(path, gbk ? platform::utf8ToGbk(utf8) : utf8);
    return path.string();
  }
  Sandbox sandbox{"kzu-listview"};
};

// Each [server] key carries colour indices that reappear as classes: "70" becomes c070, and
// "250,4" becomes c250 with b004. The [setup] keys turn on auto refresh every 30 seconds.
const std::string kList =
    "[setup]\r\n自动刷新=1\r\n刷新速度=30\r\n"
    "[server]\r\n"
    "70=电信区|电信一线|x|10.0.0.1|7000|1\r\n"
    "250,4=网通区|网通一线|x|10.0.0.2|7000|0\r\n";

TEST_F(ListViewTest, RendersGbkAndUtf8Lists) {
  const RunResult gbk = run({fixture("list.txt", kList)});
  ASSERT_EQ(gbk.exitCode, 0) << gbk.output;
  EXPECT_NE(gbk.output.find("<div class=\"group-name c070\">电信区</div>"), std::string::npos);
  EXPECT_NE(gbk.output.find("c250 b004\" tabindex=\"0\" onclick=\"handleServerClick(1, 0)\">网通一线<"),
            std::string::npos);
  EXPECT_EQ(gbk.output.find("setInterval"), std::string::npos);  // only with --refresh

  const RunResult utf8 = run({"--utf8", "--refresh", fixture("list-utf8.txt", kList, false)});
  ASSERT_EQ(utf8.exitCode, 0) << utf8.output;
  EXPECT_NE(utf8.output.find(">电信一线<"), std::string::npos);
  // 30 seconds appears as 30000 ms in the timer. The document must end with "</html>" and a
  // newline, the last 8 bytes.
  EXPECT_NE(utf8.output.find("}, 30000);"), std::string::npos);
  EXPECT_EQ(utf8.output.rfind("</html>\n"), utf8.output.size() - 8);
}

// A non-numeric refresh speed gives a warning but exit code 0. The list still renders, and no
// refresh timer is emitted.
TEST_F(ListViewTest, BadRefreshValueIsReportedAndTheListStillShows) {
  const RunResult r = run({"--refresh", fixture("bad.txt", "[setup]\n自动刷新=1\n刷新速度=快\n[server]\n70=G|S\n")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("kzu-listview: 服务器列表的自动刷新设置无效"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(">S</div>"), std::string::npos);
  EXPECT_EQ(r.output.find("setInterval"), std::string::npos);
}

TEST_F(ListViewTest, ListOverTheCapIsRefused) {
  std::string huge = "[server]\n";
  while (huge.size() <= (size_t{1} << 20)) huge += "70=G|S|x|10.0.0.1|7000|1\n";
  const RunResult r = run({"--utf8", fixture("huge.txt", huge, false)});
  EXPECT_EQ(r.exitCode, 1) << r.output.substr(0, 500);
  EXPECT_NE(r.output.find("服务器列表过大"), std::string::npos) << r.output.substr(0, 500);
  EXPECT_EQ(r.output.find("class=\"server-item\""), std::string::npos);
}

// A GBK list under the cap is shown even when its UTF-8 form is longer.
TEST_F(ListViewTest, TheCapIsOnTheBytesRead) {
  // Each Chinese character takes two bytes in GBK but three in UTF-8, so about 1.24 MB of UTF-8
  // becomes a GBK file under 1 MiB. The two asserts confirm the fixture sits on either side of the
  // cap.
  std::string list = "[server]\n";
  while (list.size() < 1240000) list += "70=电信区|电信一区|x|10.0.0.1|7000|1\n";
  const std::string path = fixture("gbk-near-cap.txt", list);
  ASSERT_LE(std::filesystem::file_size(path), size_t{1} << 20);
  ASSERT_GT(list.size(), size_t{1} << 20);
  const RunResult r = run({path});
  EXPECT_EQ(r.exitCode, 0) << r.output.substr(0, 500);
  EXPECT_NE(r.output.find(">电信一区</div>"), std::string::npos);
}

// --welcome reads the '|'-separated lines before [setup], where the group name is a field of its
// own. A text with nothing before [setup] exits 1.
TEST_F(ListViewTest, WelcomeListOfASetupText) {
  const std::string setup = "70|推荐|推荐一区|x|10.0.0.1|7000|1\r\n[setup]\r\nindex=a\r\n";
  const RunResult r = run({"--welcome", fixture("setup.txt", setup)});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("<div class=\"group-name c070\">推荐</div>"), std::string::npos);
  EXPECT_NE(r.output.find(">推荐一区</div>"), std::string::npos);

  const RunResult utf8 = run({"--welcome", "--utf8", fixture("setup-utf8.txt", setup, false)});
  ASSERT_EQ(utf8.exitCode, 0) << utf8.output;
  EXPECT_NE(utf8.output.find(">推荐一区</div>"), std::string::npos);

  const RunResult none = run({"--welcome", fixture("no-head.txt", "[setup]\r\nindex=a\r\n")});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.output.find("no welcome list"), std::string::npos);
}

// Exit code 2 marks argument errors, 1 an unreadable file and 0 --help. Each case also checks that
// its message appears in the output.
TEST_F(ListViewTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      {{}, 2, "no file given"},
      {{"--bogus", "x"}, 2, "unexpected argument '--bogus'"},
      {{"a", "b"}, 2, "unexpected argument 'b'"},
      {{(std::filesystem::temp_directory_path() / "kzu-listview-missing.txt").string()}, 1, "cannot read"},
      {{"--help"}, 0, "usage: kzu-listview"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace kzu::test
