// The layer check on small trees of its own: what it must find, and what it
// must let pass.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tools/kzu-layercheck/LayerCheck.h"
#include "tests/support/TestSupport.h"

namespace kzu::layers {
namespace {

using Files = std::map<std::string, std::string>;

// Writes each path's text into a new sandbox and runs checkTree on it; the sandbox is deleted when
// check returns, after the Report has been produced.
Report check(const Files& files, Options options = {}) {
  test::Sandbox tree("layers");
  for (const auto& [path, text] : files) {
    std::filesystem::create_directories((tree.path() / path).parent_path());
    test::writeText(tree.path() / path, text);
  }
  return checkTree(tree.path(), options);
}

std::string joined(const Report& report) {
  std::string all;
  // One finding per line, so a failure message shows every finding.
  for (const Finding& f : report.findings) all += f.text + "\n";
  return all;
}

// A small program tree that points one way, in both include styles.
const Files kSound{
    {"platform/Platform.h", "#pragma once\n"},
    {"support/Settings.h", "#include \"Platform.h\"\n"},
    {"net/EventLoop.h", "#include \"support/Settings.h\"\n#include <sys/epoll.h>\n"},
    {"net/sys/SocketOps.h", "#include \"../EventLoop.h\"\n"},
    {"download/Url.h", "#include <string>\n"},
    {"game/adapters/GameInterface.h", "#include \"lib/gate/GateCallback.h\"\n"},
    {"lib/gate/GateCallback.h", "#pragma once\n"},
    {"lib/gate/DataMessage.cpp", "#include \"GateCallback.h\"\n#include \"EventLoop.h\"\n"},
    {"ui/pages/BoxMain.cpp", "  #  include \"sys/SocketOps.h\"\n#include \"GameInterface.h\"\n#include \"Url.h\"\n"},
    {"app/Entry.cpp", "#include \"ui/pages/BoxMain.h\"\n"},
    {"ui/pages/BoxMain.h", "#pragma once\n"},
    {"main/main.cpp", "#include \"Entry.h\"\n#include \"app/Entry.h\"\n"},
    {"app/Entry.h", "#pragma once\n"},
    {"tests/support/TestSupport.h", "#include \"app/Entry.h\"\n"},
    {"tools/kzu-gate/main.cpp", "#include \"DataMessage.cpp\"\n#include \"tests/support/TestSupport.h\"\n"},
};

TEST(LayerCheck, SoundTreePasses) {
  Report report = check(kSound);
  EXPECT_TRUE(report.findings.empty()) << joined(report);
  EXPECT_EQ(report.files, 13u);  // tests/ and tools/ are above the program and not checked
  // The 13 checked files hold 14 include lines; 12 leaves out two, which matches the two system
  // headers <sys/epoll.h> and <string>, neither of which names a file in the tree.
  EXPECT_EQ(report.includes, 12u);
}

TEST(LayerCheck, FindsIncludesThatPointTheWrongWay) {
  struct Case {
    const char* name;
    Files added;
    std::vector<std::string> expected;  // each must appear in the one finding
  };
  // Each case adds files to the sound tree and must produce exactly one finding whose text
  // contains every expected part.
  const std::vector<Case> cases{
      {"up, bare name found by its folder",
       {{"net/Timer.cpp", "#include \"BoxMain.h\"\n"}},
       {"net/Timer.cpp:1", "ui/pages/BoxMain.h", "net may not include from ui, a higher layer"}},
      {"up, written from the root",
       {{"support/Ini.cpp", "\n#include \"app/Entry.h\"\n"}},
       {"support/Ini.cpp:2", "support may not include from app"}},
      {"up through a relative path",
       {{"platform/linux/Files.cpp", "#include \"../../main/main.cpp\"\n"}},
       {"platform may not include from main"}},
      {"up in angle brackets",
       {{"res/Archive.cpp", "#include <ui/pages/BoxMain.h>\n"}},
       {"res may not include from ui"}},
      {"sideways between net and download",
       {{"download/Http.cpp", "#include \"EventLoop.h\"\n"}},
       {"download may not include from net", "side by side"}},
      {"sideways between res and net",
       {{"res/Serve.cpp", "#include \"net/sys/SocketOps.h\"\n"}},
       {"res may not include from net"}},
      {"two libraries of one layer using each other",
       {{"lib/gate/CallbackSlot.h", "#include \"GameInterface.h\"\n"}},
       {"game and lib include from each other", "game/adapters/GameInterface.h:1", "lib/gate/CallbackSlot.h:1"}},
      {"the program using test helpers",
       {{"ui/Automation.cpp", "#include \"TestSupport.h\"\n"}},
       {"ui may not include from tests/", "not part of the program's layers"}},
      {"a bare name two folders share",
       {{"app/Notice.h", ""}, {"ui/Notice.h", ""}, {"main/Glue.cpp", "#include \"Notice.h\"\n"}},
       {"main/Glue.cpp:1", "names more than one file", "app/Notice.h", "ui/Notice.h"}},
  };
  for (const Case& c : cases) {
    Files files = kSound;
    // map::insert keeps an existing entry, so each case adds only new paths instead of replacing
    // sound files.
    files.insert(c.added.begin(), c.added.end());
    Report report = check(files);
    // ASSERT ends the whole test at the first case with the wrong number of findings, so later
    // cases do not run.
    ASSERT_EQ(report.findings.size(), 1u) << c.name << "\n" << joined(report);
    for (const std::string& part : c.expected) {
      EXPECT_NE(report.findings[0].text.find(part), std::string::npos) << c.name << ": no \"" << part << "\" in\n"
                                                                       << joined(report);
    }
  }
}

TEST(LayerCheck, QualifiedFormAsksEveryIncludeOfAnotherFolderToNameItsFolder) {
  // The seven expected lines are the sound tree's bare includes that reach into another folder.
  // For example, main/main.cpp:1 "Entry.h" is listed while main.cpp:2 "app/Entry.h" is not, and
  // DataMessage.cpp's "GateCallback.h", beside it, passes.
  Report report = check(kSound, Options{.requireQualified = true});
  std::vector<std::string> bare;
  // Keeps the text up to the second colon: "main/main.cpp:1: ..." becomes "main/main.cpp:1".
  for (const Finding& f : report.findings) bare.push_back(f.text.substr(0, f.text.find(':', f.text.find(':') + 1)));
  // Only names beside the includer and names written from the root pass.
  EXPECT_EQ(bare, (std::vector<std::string>{"lib/gate/DataMessage.cpp:2", "main/main.cpp:1", "net/sys/SocketOps.h:1",
                                            "support/Settings.h:1", "ui/pages/BoxMain.cpp:1", "ui/pages/BoxMain.cpp:2",
                                            "ui/pages/BoxMain.cpp:3"}))
      << joined(report);
  EXPECT_NE(joined(report).find("write it from the root as \"net/sys/SocketOps.h\""), std::string::npos);
}

TEST(LayerCheck, CommandFailsOnAWrongWayIncludeAndSaysWhere) {
  test::Sandbox tree("layers");
  for (const auto& [path, text] : kSound) {
    std::filesystem::create_directories((tree.path() / path).parent_path());
    test::writeText(tree.path() / path, text);
  }
  const auto tool = test::builtBinary("tools/kzu-layercheck/kzu-layercheck");
  // The built tool is run on the same sound tree. Exit codes are 0 for no wrong includes, 1 for a
  // wrong include, and 2 for a root without the program's folders.
  test::RunResult sound = test::runProgram(tool, {tree.path().string()});
  EXPECT_EQ(sound.exitCode, 0) << sound.output;
  EXPECT_NE(sound.output.find("0 wrong"), std::string::npos) << sound.output;

  // support sits below ui, and the bare name resolves to ui/pages/BoxMain.h, which the report
  // shows in parentheses.
  test::writeText(tree.path() / "support/Ini.cpp", "#include \"BoxMain.h\"\n");
  test::RunResult wrong = test::runProgram(tool, {tree.path().string()});
  EXPECT_EQ(wrong.exitCode, 1) << wrong.output;
  EXPECT_NE(wrong.output.find("support/Ini.cpp:1: #include \"BoxMain.h\" (ui/pages/BoxMain.h)"), std::string::npos)
      << wrong.output;

  // A root without the program's folders is a mistake, not a pass.
  test::RunResult empty = test::runProgram(tool, {(tree.path() / "tools").string()});
  // tree/tools holds only kzu-gate/main.cpp and none of the program's layer folders.
  EXPECT_EQ(empty.exitCode, 2) << empty.output;
}

}  // namespace
}  // namespace kzu::layers
