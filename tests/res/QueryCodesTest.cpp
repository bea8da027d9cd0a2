// The query codes: the script the box serves names every code as the C++ side
// numbers it, the numbers stay the ones pages and web game lists send, and the
// box's own pages call mbQuery only with names that exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "res/ArchiveLog.h"
#include "res/PageQueries.h"
#include "res/ResourceContext.h"
#include "tests/res/ArchiveFixture.h"

namespace kzu::res {
namespace {

namespace fs = std::filesystem;

struct ScriptCatcher : ResourceResponder {
  void set_header(std::string_view name, std::string_view value) override {
    if (name == "Content-Type") type = value;
  }
  void set_data(const void* data, std::size_t size) override { body.assign(static_cast<const char*>(data), size); }
  std::string type;
  std::string body;
};

// "Page.Name" -> code, as a script defines KzuQuery.
std::map<std::string, int> namesInScript(const std::string& script) {
  std::map<std::string, int> names;
  const std::regex page(R"((\w+): Object\.freeze\(\{([^}]*)\}\))");
  const std::regex code(R"((\w+): (\d+))");
  for (std::sregex_iterator p(script.begin(), script.end(), page), end; p != end; ++p) {
    const std::string members = (*p)[2];
    for (std::sregex_iterator c(members.begin(), members.end(), code); c != end; ++c)
      names[(*p)[1].str() + "." + (*c)[1].str()] = std::stoi((*c)[2]);
  }
  return names;
}

std::map<std::string, int> namesInTable() {
  std::map<std::string, int> names;
  for (const QueryTable& table : queryTables())
    for (const QueryName& code : table.codes) names[std::string(table.page) + "." + std::string(code.name)] = code.code;
  return names;
}

std::string servedQueryScript(const fs::path& home) {
  kzu::test::writeText(home / "box.res", test::make_archive({{"html/box_interface.html", test::bytes_of("<p>")}}));
  ResourceContext context(home, test::kKey, "");
  context.prepare();
  ScriptCatcher served;
  if (!context.resource_hook(context.base_url() + "html/js/query-codes.js", served)) return "<not served>";
  EXPECT_EQ(served.type, "application/javascript");
  return served.body;
}

TEST(PageQueryCodes, ServedScriptNamesEveryCodeWithItsOwnNumber) {
  kzu::test::Sandbox box("kzu-query-codes");
  const std::string script = servedQueryScript(box / "kzu游戏盒子");
  // The numbers are a contract with every page script and with the web game
  // lists (ChooseGame, ChooseZone, RefreshList): they never move.
  const std::map<std::string, int> kept = {
      {"Main.ChooseGame", 1},     {"Main.ChooseZone", 2},    {"Main.SetResolution", 3}, {"Main.OpenWebsite", 4},
      {"Main.RefreshSetup", 5},   {"Main.OpenService", 6},   {"Main.RefreshList", 7},   {"Main.SetWindowMode", 8},
      {"Main.OpenBoxInfo", 9},    {"Main.ChooseKept", 10},   {"Main.RemoveKept", 11},   {"QrLogin.SwitchAccount", 1},
      {"QrLogin.RealName", 2},    {"QrLogin.StartLogin", 3}, {"Account.Submit", 1},     {"Settings.Save", 1},
      {"Settings.OpenFolder", 2},
  };
  EXPECT_EQ(namesInScript(script), kept) << script;
  EXPECT_EQ(namesInTable(), kept);
  EXPECT_EQ(queryCode(MainQuery::ChooseZone), 2);
  EXPECT_EQ(queryCode(QrLoginQuery::StartLogin), 3);
}

// What a page script asks with: mbQuery(...) or a page's own query(...) wrapper.
const std::regex kBareCode(R"(\b(?:mbQuery|query)\(\s*\d)");
const std::regex kNamedCode(R"(KzuQuery\.(\w+)\.(\w+))");
const std::regex kDataQuery(R"(data-query="([^"]*)\")");

TEST(PageQueryCodes, BoxPagesAskOnlyByNamesTheTableHas) {
  const std::map<std::string, int> table = namesInTable();
  const fs::path html = fs::path(KZU_SOURCE_DIR) / "html";
  int named = 0;
  for (const auto& entry : fs::recursive_directory_iterator(html)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".html" && ext != ".js")) continue;
    const std::string text = kzu::test::readText(entry.path());
    const std::string file = fs::relative(entry.path(), html).generic_string();
    std::smatch m;
    EXPECT_FALSE(std::regex_search(text, m, kBareCode)) << file << " asks with a bare number: " << m.str();
    for (std::sregex_iterator it(text.begin(), text.end(), kNamedCode), end; it != end; ++it, ++named)
      EXPECT_TRUE(table.count((*it)[1].str() + "." + (*it)[2].str())) << file << ": unknown " << it->str();
    for (std::sregex_iterator it(text.begin(), text.end(), kDataQuery), end; it != end; ++it)
      EXPECT_TRUE(table.count("Main." + (*it)[1].str())) << file << ": unknown data-query " << it->str();
    // A page that asks by name loads the names before its own scripts run.
    const bool usesNames = text.find("KzuQuery") != std::string::npos || text.find("js/box.js") != std::string::npos;
    if (ext == ".html" && usesNames) {
      const auto loaded = text.find("<script src=\"js/query-codes.js\"></script>");
      ASSERT_NE(loaded, std::string::npos) << file << " does not load js/query-codes.js";
      EXPECT_EQ(text.find("<script"), loaded) << file << " runs a script before it loads the names";
    }
  }
  EXPECT_GT(named, 10) << "the pages were not found under " << html;
}

}  // namespace
}  // namespace kzu::res
