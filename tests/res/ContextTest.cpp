// Resource serving: the hook's answers through a recording responder, generated
// pages, page text and extracting files into the main folder.
#include <gtest/gtest.h>

#include <map>

#include "tests/res/ArchiveFixture.h"
#include "res/ArchiveLog.h"
#include "res/ResourceContext.h"

namespace kzu::res {
namespace {

using namespace kzu::res::test;
namespace fs = std::filesystem;

// Headers go into a map, so a repeated name keeps its last value; data_calls counts set_data calls
// so tests can see that an unanswered URL wrote nothing.
struct RecordingResponder : ResourceResponder {
  void set_header(std::string_view name, std::string_view value) override {
    headers[std::string(name)] = std::string(value);
  }
  void set_data(const void* data, std::size_t size) override {
    body.assign(static_cast<const char*>(data), size);
    ++data_calls;
  }
  std::map<std::string, std::string> headers;
  std::string body;
  int data_calls = 0;
};

// Escapes the space and every byte ≥ 0x80 as %XX in upper-case hex, e.g. ' ' → %20 and each UTF-8
// byte of the folder name → its own escape; other ASCII passes through.
std::string percent_encode_non_ascii(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80 && c != ' ') {
      out.push_back(char(c));
    } else {
      out += '%';
      // High nibble first, then low: 0xE6 becomes "E6".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class Context : public ::testing::Test {
 protected:
  Context() {
    archive_log::set_level(4);
    fs::create_directories(home_);
    // The main folder has a non-ASCII name, so URLs through it must be percent-decoded; the
    // archive holds one entry per served type, one unserved suffix and the engine module.
    kzu::test::writeText(home_ / "box.res", make_archive({
                                                {"html/box_interface.html", bytes_of("<html>主页</html>")},
                                                {"html/img/logo.png", bytes_of("PNG bytes")},
                                                {"html/js/app.js", bytes_of("var app;")},
                                                {"html/css/style.css", bytes_of("body{}")},
                                                {"html/my page.html", bytes_of("<p>blank</p>")},
                                                {"html/server_list/list.html", bytes_of("<p>from the archive</p>")},
                                                {"html/readme.txt", bytes_of("not served")},
                                                {"libkzuview.so", bytes_of("engine module")},
                                            }));
    // Runs before any hook call; the next test checks that it lists the entries and extracts the
    // engine module.
    context_.prepare();
  }
  ~Context() override { archive_log::set_level(1); }

  // base_url ends in "/", so relative names join directly.
  std::string url(const std::string& relative) const { return context_.base_url() + relative; }

  kzu::test::Sandbox box_{"kzu-context"};
  fs::path home_ = box_ / "kzu游戏盒子";
  // Declared after home_, so home_ is initialised first and can be passed here.
  ResourceContext context_{home_, kKey, "libkzuview.so"};
};

TEST_F(Context, PrepareListsEntriesAndExtractsTheEngineModule) {
  // generic_string uses forward slashes, so the URL has "/" separators.
  EXPECT_EQ(context_.base_url(), "file://" + home_.generic_string() + "/");
  EXPECT_EQ(context_.entry_names().size(), 8u);
  EXPECT_EQ(kzu::test::readText(home_ / "libkzuview.so"), "engine module");
}

TEST_F(Context, HookAnswers) {
  struct Case {
    const char* what;
    std::string url;
    const char* type;  // nullptr: not answered
    const char* body;
  };
  // Only png, html, js and css are answered; a query string makes the name miss.
  const Case cases[] = {
      {"png", url("html/img/logo.png"), "image/png", "PNG bytes"},
      {"html", url("html/box_interface.html"), "text/html; charset=utf-8", "<html>主页</html>"},
      {"script", url("html/js/app.js"), "application/javascript", "var app;"},
      {"style", url("html/css/style.css"), "text/css", "body{}"},
      {"percent-encoded blank", url("html/my%20page.html"), "text/html; charset=utf-8", "<p>blank</p>"},
      {"percent-encoded main folder", percent_encode_non_ascii(url("html/js/app.js")), "application/javascript",
       "var app;"},
      {"query string", url("html/js/app.js?v=3"), nullptr, nullptr},
      {"unknown suffix", url("html/readme.txt"), nullptr, nullptr},
      {"png not in the archive", url("html/img/missing.png"), nullptr, nullptr},
      {"outside the main folder", "file:///elsewhere/html/img/logo.png", nullptr, nullptr},
      {"web address", "http://127.0.0.1:1/html/img/logo.png", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    RecordingResponder r;
    bool answered = context_.resource_hook(c.url, r);
    // An unanswered URL must leave the responder untouched: no headers and no set_data call.
    if (!c.type) {
      EXPECT_FALSE(answered) << c.what;
      EXPECT_EQ(r.data_calls, 0) << c.what;
      EXPECT_TRUE(r.headers.empty()) << c.what;
      continue;
    }
    ASSERT_TRUE(answered) << c.what;
    EXPECT_EQ(r.headers["Content-Type"], c.type) << c.what;
    // Content-Length counts bytes: "<html>主页</html>" is 6 + 6 + 7 = 19, with 3 bytes per Chinese
    // character.
    EXPECT_EQ(r.headers["Content-Length"], std::to_string(std::string(c.body).size())) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
  }
}

TEST_F(Context, GeneratedPageBeatsTheArchiveAndIsReplacedByName) {
  auto served = [&](const std::string& relative) {
    RecordingResponder r;
    return context_.resource_hook(url(relative), r) ? r.body : std::string("<none>");
  };
  // Generated pages are checked before the archive, slash and backslash forms name the same page,
  // and an empty page falls back to the archive.
  EXPECT_EQ(served("html/server_list/list.html"), "<p>from the archive</p>");
  context_.put_page("html/server_list/list.html", "<p>first</p>");
  EXPECT_EQ(served("html/server_list/list.html"), "<p>first</p>");
  context_.put_page("html\\server_list\\list.html", "<p>second</p>");
  EXPECT_EQ(served("html/server_list/list.html"), "<p>second</p>");
  // An emptied page falls back to the archive entry.
  context_.put_page("html/server_list/list.html", "");
  EXPECT_EQ(served("html/server_list/list.html"), "<p>from the archive</p>");
  // A page only generated is served too; page_text never looks at generated pages.
  context_.put_page("html/server_list/new.html", "<p>new</p>");
  EXPECT_EQ(served("html/server_list/new.html"), "<p>new</p>");
  // page_text reads only archive entries, so a page that is only generated gives "".
  EXPECT_EQ(context_.page_text(url("html/server_list/new.html")), "");
}

TEST_F(Context, PageTextReadsArchiveEntries) {
  EXPECT_EQ(context_.page_text(url("html/box_interface.html")), "<html>主页</html>");
  EXPECT_EQ(context_.page_text(url("html/nothing.html")), "");
  // A URL shorter than the base URL makes page_text throw out_of_range instead of returning "".
  EXPECT_THROW(context_.page_text("file:///"), std::out_of_range);
}

TEST_F(Context, ExtractFileWritesOnlyWhenMissing) {
  // Returns true both when it writes the file and when the file already exists; backslash names
  // are treated like slash names.
  EXPECT_TRUE(context_.extract_file("html/js/app.js"));
  EXPECT_EQ(kzu::test::readText(home_ / "html" / "js" / "app.js"), "var app;");

  kzu::test::writeText(home_ / "html" / "css" / "style.css", "local copy");
  EXPECT_TRUE(context_.extract_file("html\\css\\style.css"));
  EXPECT_EQ(kzu::test::readText(home_ / "html" / "css" / "style.css"), "local copy");

  // An entry missing from the archive throws, while a rejected path only returns false.
  EXPECT_THROW(context_.extract_file("html/none.js"), std::runtime_error);
  for (const char* unsafe : {"../outside.js", "/etc/passwd", "html/../../x", ""})
    EXPECT_FALSE(context_.extract_file(unsafe)) << unsafe;
  // Relative to the main folder, "../outside.js" would land in the sandbox root, and nothing may
  // appear there.
  EXPECT_FALSE(fs::exists(box_ / "outside.js"));
}

TEST(ContextPrepare, MissingArchiveThrowsAndModuleMustBeInTheArchive) {
  archive_log::set_level(4);
  kzu::test::Sandbox box{"kzu-context"};
  ResourceContext missing(box.path(), kKey, "libkzuview.so");
  // Without box.res in the folder, prepare throws.
  EXPECT_THROW(missing.prepare(), std::runtime_error);

  kzu::test::writeText(box / "box.res", make_archive({{"html/a.html", bytes_of("a")}}));
  ResourceContext without_module(box.path(), kKey, "libkzuview.so");
  EXPECT_THROW(without_module.prepare(), std::runtime_error);
  // A module already on disk is not needed in the archive.
  kzu::test::writeText(box / "libkzuview.so", "built beside");
  ResourceContext with_file(box.path(), kKey, "libkzuview.so");
  // The module already on disk is left as it is, not overwritten.
  EXPECT_NO_THROW(with_file.prepare());
  EXPECT_EQ(kzu::test::readText(box / "libkzuview.so"), "built beside");
  archive_log::set_level(1);
}

TEST(PercentDecode, DecodesOnlyWellFormedEscapes) {
  // %2f decodes to '/', and %E6%B8%B8 becomes three bytes that form one UTF-8 character.
  EXPECT_EQ(percentDecode("a%20b%2fc%E6%B8%B8"), "a b/c游");
  EXPECT_EQ(percentDecode("100%"), "100%");
  // A trailing '%', non-hex digits and a single digit after '%' are copied unchanged.
  EXPECT_EQ(percentDecode("%zz%4"), "%zz%4");
}

}  // namespace
}  // namespace kzu::res
