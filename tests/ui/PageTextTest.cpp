// Values that go into page scripts and names that become path components.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ui/JsString.h"
#include "ui/SafeName.h"

namespace kzu::ui {
namespace {

// Checks that jsEscape turns quotes, backslashes, control characters, the line and paragraph
// separators, a NUL, backticks and angle brackets that could close a script tag into escapes that
// cannot end the literal or the surrounding script, and that js_quote wraps the escaped text in
// single quotes.
TEST(JsEscape, NothingEndsTheLiteralOrTheScript) {
  struct Case {
    std::string in, out;
  };
  const std::array cases{
      Case{"plain 中文", "plain 中文"},
      Case{"it's", "it\\'s"},
      Case{"say \"hi\"", "say \\\"hi\\\""},
      Case{"back\\slash", "back\\\\slash"},
      Case{"a\nb\rc\td", "a\\nb\\rc\\td"},
      Case{"</script><script>alert(1)</script>", "\\x3c/script\\x3e\\x3cscript\\x3ealert(1)\\x3c/script\\x3e"},
      Case{"line\xE2\x80\xA8sep\xE2\x80\xA9par", "line\\u2028sep\\u2029par"},
      Case{std::string("nul\0x", 5), "nul\\x00x"},
      Case{"`${x}`", "\\x60${x}\\x60"},
      Case{"\x7f", "\\x7f"},
      Case{"\xE2\x80", "\xE2\x80"},  // a cut sequence passes unchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(jsEscape(c.in), c.out);
  }
  EXPECT_EQ(js_quote("it's"), "'it\\'s'");
}

TEST(SafeName, RefusesWhatCouldLeaveItsFolder) {
  struct Case {
    std::string name;
    bool ok;
  };
  // Accepted names may hold spaces, non-ASCII text or leading dots such as "..x"; the refused ones
  // are empty, exactly "." or "..", or hold a slash, backslash, NUL or control byte.
  const std::array cases{
      Case{"传奇", true},  Case{"client.exe", true},
      Case{"a b", true},   Case{"..x", true},
      Case{"", false},     Case{".", false},
      Case{"..", false},   Case{"a/b", false},
      Case{"a\\b", false}, Case{std::string("a\0b", 3), false},
      Case{"a\nb", false}, Case{"\x7f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isSafePathComponent(c.name), c.ok);
  }
  const std::filesystem::path base = "/home/u/box 盒/lander";
  // pathUnder joins the components to base only when each one passes; a traversal component, alone
  // or hidden inside a longer one, gives no path.
  EXPECT_EQ(pathUnder(base, {"游戏_tmp", "client.exe"}), base / "游戏_tmp" / "client.exe");
  EXPECT_FALSE(pathUnder(base, {"..", "x"}));
  EXPECT_FALSE(pathUnder(base, {"ok", "../../etc/passwd"}));
}

}  // namespace
}  // namespace kzu::ui
