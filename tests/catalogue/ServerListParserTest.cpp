/*
 * Checks ParseServerList, which turns list text into groups of server records, and
 * ParseServerListChecked, which reports errors instead of throwing them. A server line has the
 * shape text[,back]=group|title|field2|host|port|flag|…, and the cases trace where each piece of
 * it lands in a ServerEntry. They also cover how groups are ordered by their last line, which
 * headers open and close the server section, and how an [expand] section overrides the line flag.
 * Other cases show how two [setup] keys reach an optional out value, and that large or malformed
 * text parses without a crash.
 */
#include "game/catalogue/ServerListParser.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kzu::game {
namespace {

// Server lines are read only under a [server] header, so the helper puts one in front of the lines
// it is given.
std::vector<STServerGroup> parse(const std::string& serverLines) {
  return ParseServerList("[server]\r\n" + serverLines);
}

// One server line in, the record it gives out.
struct LineCase {
  const char* line;
  const char* group;
  const char* title;
  // Expected text before the first comma of the part ahead of '=', left-padded with zeros to three
  // characters but never cut: "70" gives "070", "1234" stays as it is, and an empty part gives
  // "000".
  const char* textColor;
  // What follows that first comma, padded the same way, or "000" when there is no comma: "7,8,9"
  // leaves "8,9".
  const char* backColor;
  const char* field2;
  const char* host;
  int port;
  bool expanded;
};

TEST(ServerListParser, ServerLineFields) {
  // Fields after the title count only non-empty pieces. In "G|S||h|1|1" the pieces G,S,h,1,1 put h
  // in field2 and 1 in host and port, leaving no piece for the flag, which stays false. A flag of
  // 2 counts as set, and a port of 65536 comes out as 0.
  const LineCase cases[] = {
      {"70=G|S|x|1.2.3.4|7000|0", "G", "S", "070", "000", "x", "1.2.3.4", 7000, false},
      {"5,12=G|S|x|h|1|1", "G", "S", "005", "012", "x", "h", 1, true},
      {"1234=G|S|x|h|1|1", "G", "S", "1234", "000", "x", "h", 1, true},
      {"=G|S|x|h|1|1", "G", "S", "000", "000", "x", "h", 1, true},
      {",=G|S", "G", "S", "000", "000", "", "", 0, false},
      // An empty field shifts the later ones; the title still comes from between the bars.
      {"70=G|S||h|1|1", "G", "S", "070", "000", "h", "1", 1, false},
      {"70=G||S|h|1", "G", "", "070", "000", "h", "1", 0, false},
      // Only one '|': the title runs to the end of the line.
      {"70=G|Solo", "G", "Solo", "070", "000", "", "", 0, false},
      // The group keeps its blanks; '=' after the first one belongs to the group.
      {"70=G a =b|S|x|h|1|0", "G a =b", "S", "070", "000", "x", "h", 1, false},
      {"7,8,9=G|S|x|h|65536|2", "G", "S", "007", "8,9", "x", "h", 0, true},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    auto groups = parse(c.line);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].servers.size(), 1u);
    const ServerEntry& e = groups[0].servers[0];
    EXPECT_EQ(groups[0].name, c.group);
    EXPECT_EQ(e.title, c.title);
    EXPECT_EQ(e.textColor, c.textColor);
    EXPECT_EQ(e.backColor, c.backColor);
    EXPECT_EQ(e.field2, c.field2);
    EXPECT_EQ(e.host, c.host);
    EXPECT_EQ(e.port, c.port);
    EXPECT_EQ(e.expanded, c.expanded);
  }
}

// field0 keeps the raw text before the first bar, prefix included. Fields 6 to 9 come from the
// pieces after the flag and stay 0 when the line stops early.
TEST(ServerListParser, TrailingFieldsOnlyWhenPresent) {
  auto full = parse("70=G|S|acct|h|7000|1|extra|-3|40000|123456789");
  const ServerEntry& e = full.at(0).servers.at(0);
  EXPECT_EQ(e.field0, "70=G");
  EXPECT_EQ(e.name, "S");
  EXPECT_EQ(e.field2, "acct");
  EXPECT_EQ(e.field6, "extra");
  EXPECT_EQ(e.field7, -3);
  EXPECT_EQ(e.field8, static_cast<int16_t>(40000));  // 16 bits, as stored
  EXPECT_EQ(e.field9, 123456789);
  // A port written as 40000 is still reported as 40000 by portNumber(), unlike field8 above.
  EXPECT_EQ(parse("70=G|S|x|h|40000").at(0).servers.at(0).portNumber(), 40000);

  auto shortLine = parse("70=G|S|acct|h|7000|1|extra");
  const ServerEntry& s = shortLine.at(0).servers.at(0);
  EXPECT_EQ(s.field6, "extra");
  EXPECT_EQ(s.field7, 0);
  EXPECT_EQ(s.field9, 0);
}

// A group's order is the serial of its last server line, and groups come out sorted by it. A's
// lines are 0 and 2 and B's is 1, so B (1) comes before A (2), while A keeps its servers in line
// order.
TEST(ServerListParser, GroupsSitWhereTheirLastServerStands) {
  auto groups = parse("1=A|A1\r\n2=B|B1\r\n3=A|A2\r\n");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "B");
  EXPECT_EQ(groups[0].order, 1);
  EXPECT_EQ(groups[1].name, "A");
  EXPECT_EQ(groups[1].order, 2);
  ASSERT_EQ(groups[1].servers.size(), 2u);
  EXPECT_EQ(groups[1].servers[0].title, "A1");
  EXPECT_EQ(groups[1].servers[1].title, "A2");
}

TEST(ServerListParser, SkippedLinesDoNotCountInTheSerial) {
  // Only accepted server lines take a serial. A line lacking '|' or '=', or starting with ';', is
  // dropped, so B gets 1 rather than 5.
  auto groups = parse("1=A|A1\r\nno bar\r\nnoequals|x\r\n; 1=C|C1\r\n#comment\r\n2=B|B1\r\n");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].order, 0);
  EXPECT_EQ(groups[1].order, 1);
}

TEST(ServerListParser, HashLinesAreNotCommentsInTheServerSection) {
  // The '#' stays in the text before '=' and is padded with it to "0#1"; the "#comment" line above
  // was dropped for lacking '=' and '|', not for its '#'.
  auto groups = parse("#1=D|D1\n");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].name, "D");
  EXPECT_EQ(groups[0].servers[0].textColor, "0#1");
}

TEST(ServerListParser, SectionHeaders) {
  struct Case {
    const char* text;
    size_t groups;
  };
  // Header names match regardless of case, with blanks trimmed outside the brackets but not inside
  // them. Another header ends the server section, and a later [Server] opens it again and adds its
  // groups.
  const Case cases[] = {
      {"[Server]\n1=G|S\n", 1},
      {"[SERVER]\n1=G|S\n", 1},
      {"  [server]  \n1=G|S\n", 1},
      {"[ server ]\n1=G|S\n", 0},
      {"1=G|S\n", 0},
      {"[setup]\n1=G|S\n", 0},
      {"[server]\n1=G|S\n[other]\n2=H|T\n", 1},
      {"[server]\n1=G|S\n[other]\n2=H|T\n[Server]\n3=K|U\n", 2},
      {"", 0},
      {"\r\n\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseServerList(c.text).size(), c.groups);
  }
}

TEST(ServerListParser, ExpandSectionOverridesTheLinesFlag) {
  struct Case {
    const char* expandSection;
    bool expandedG;
  };
  // Each [expand] entry maps a group name to 0 or 1 and replaces the flag of every server in that
  // group. The header ignores case, and lines without '=' are passed over.
  const Case cases[] = {
      {"[expand]\nG=0\n", false},         {"[EXPAND]\nG=0\n", false}, {"[Expand]\r\nnothing here\r\nG=0\r\n", false},
      {"[expand]\nG=0\nG=1\n", true},      // the last entry wins
      {"[expand]\nG =0\n", true},          // names match byte for byte
      {"[expand]\n[other]\nG=0\n", true},  // entries end at the next header
      {"[expand]\nH=0\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expandSection);
    // Both lines carry flag 1, so the override has to reach each server of the group, not just the
    // first.
    auto groups = ParseServerList(std::string("[server]\n1=G|S|x|h|1|1\n1=G|T|x|h|1|1\n") + c.expandSection);
    ASSERT_EQ(groups.size(), 1u);
    for (const ServerEntry& e : groups[0].servers) EXPECT_EQ(e.expanded, c.expandedG);
  }
  // An entry can also open a group whose lines say 0.
  EXPECT_TRUE(ParseServerList("[expand]\nG=1\n[server]\n1=G|S|x|h|1|0\n").at(0).servers[0].expanded);
}

TEST(ServerListParser, RefreshKeys) {
  struct Case {
    const char* setup;
    int expected;  // the out value, starting from -7
  };
  // The out value is written only when the first key holds a non-zero number; it then takes the
  // second key's number, or 0 when that key is missing. Keys and values are trimmed, a key with
  // '#' in front does not match, and "12abc" reads as 12, as std::stoi reads it.
  const Case cases[] = {
      {"[setup]\n自动刷新=1\n刷新速度=30\n", 30},
      {"[SETUP]\n  自动刷新 = 1 \n刷新速度= 45 \n", 45},
      {"[setup]\n自动刷新=0\n刷新速度=30\n", -7},
      {"[setup]\n自动刷新=\n刷新速度=30\n", -7},
      {"[setup]\n刷新速度=30\n", -7},
      {"[setup]\n自动刷新=1\n", 0},
      {"[setup]\n#自动刷新=1\n刷新速度=30\n", -7},
      {"[other]\n自动刷新=1\n刷新速度=30\n", -7},
      {"[setup]\n自动刷新=2\n刷新速度=-5\n", -5},
      {"[setup]\n自动刷新=1\n刷新速度=12abc\n", 12},
      {"", -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    int refresh = -7;
    ParseServerList(std::string(c.setup) + "[server]\n1=G|S\n", &refresh);
    EXPECT_EQ(refresh, c.expected);
  }
}

TEST(ServerListParser, UnusableRefreshValues) {
  struct Case {
    const char* setup;
    bool outOfRange;
  };
  const Case cases[] = {
      {"[setup]\n自动刷新=yes\n", false},
      {"[setup]\n自动刷新=1\n刷新速度=fast\n", false},
      {"[setup]\n自动刷新=1\n刷新速度=99999999999\n", true},
      {"[setup]\n自动刷新=-2147483649\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    const std::string text = std::string(c.setup) + "[server]\n1=G|S\n";
    int refresh = -7;
    if (c.outOfRange) {
      // Non-numbers raise std::invalid_argument and values beyond int raise std::out_of_range, the
      // exceptions std::stoi throws; ParseServerList lets them through.
      EXPECT_THROW(ParseServerList(text, &refresh), std::out_of_range);
    } else {
      EXPECT_THROW(ParseServerList(text, &refresh), std::invalid_argument);
    }
    // Without the out parameter the keys are not read at all.
    EXPECT_EQ(ParseServerList(text).size(), 1u);

    // The checked form reports the problem and still gives the servers.
    std::string error;
    // The checked form catches these exceptions, leaves the out value as it was, writes a message
    // naming the key into error, and still returns the servers.
    auto groups = ParseServerListChecked(text, &refresh, &error);
    EXPECT_EQ(groups.size(), 1u);
    EXPECT_EQ(refresh, -7);
    EXPECT_NE(error.find("刷新"), std::string::npos) << error;
  }
  std::string error = "stale";
  int refresh = 0;
  // On success the checked form clears an error string that already held text.
  ParseServerListChecked("[setup]\n自动刷新=1\n刷新速度=9\n", &refresh, &error);
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(refresh, 9);
}

TEST(ServerListParser, OddInputGivesNoCrash) {
  // Huge lines, stray bytes, NULs, lone brackets.
  std::string huge = "[server]\n1=G|" + std::string(4 << 20, 'x') + "|h|1|1\n";
  // A 4 MiB title is kept whole, not cut.
  auto groups = ParseServerList(huge);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].servers[0].title.size(), size_t{4} << 20);

  const std::string odd[] = {
      std::string("[server]\n\xff\xfe=\x80|\x81\x00|", 16),
      "[\n]\n[]\n[server]\n|\n=|\n||||\n",
      "[expand]\n[expand]\n=\n==\n[server]\n=G|S\n",
      std::string(100000, '|'),
      std::string(100000, '\n'),
  };
  for (const std::string& text : odd) {
    int refresh = 0;
    // Each odd text must parse without throwing, even when the out parameter asks for the refresh
    // keys to be read.
    EXPECT_NO_THROW(ParseServerList(text, &refresh));
  }
}

TEST(ServerListParser, HundredThousandLines) {
  std::string text = "[server]\r\n";
  // Line i goes to group i % 1000, so each group gets 100 lines and group k's last line is 99000 +
  // k. group0 therefore sorts first with order 99000, and group999 sorts last.
  for (int i = 0; i < 100000; ++i) {
    text += std::to_string(i % 256) + "=group" + std::to_string(i % 1000) + "|server" + std::to_string(i) +
            "|x|10.0.0.1|7000|1\r\n";
  }
  auto groups = ParseServerList(text);
  ASSERT_EQ(groups.size(), 1000u);
  EXPECT_EQ(groups.front().name, "group0");
  EXPECT_EQ(groups.front().order, 99000);
  EXPECT_EQ(groups.back().name, "group999");
  EXPECT_EQ(groups.back().servers.size(), 100u);
  EXPECT_EQ(groups.back().servers.back().title, "server99999");
}

}  // namespace
}  // namespace kzu::game
