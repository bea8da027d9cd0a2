/*
 * Tests the HTML for the in-game server list. BuildServerGroupsMarkup turns groups into nested
 * divs, and LatencyFigure picks each zone's latency text and class. BuildRefreshScript adds a
 * timer that calls mbQuery(7), and BuildServerListDocument wraps both in a page with palette CSS
 * and click handlers. RenderServerListPage and RenderGbkServerListPage go from raw list text to
 * groups, warnings, errors and HTML in one call, applying the byte cap and draw limits.
 */
#include "game/catalogue/ServerListPage.h"
#include "platform/Platform.h"
#include "game/catalogue/ServerListParser.h"
#include "game/catalogue/WebIni.h"

#include <gtest/gtest.h>

#include <string>

namespace kzu::game {
namespace {

// Counts overlapping hits too, since each search resumes one byte after the last match.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Sets title, colours and expanded; every other field keeps its default. Colours default to text
// index 070 and background 000.
ServerEntry server(std::string title, bool expanded, std::string text = "070", std::string back = "000") {
  ServerEntry e;
  e.title = std::move(title);
  e.textColor = std::move(text);
  e.backColor = std::move(back);
  e.expanded = expanded;
  return e;
}

// A group's name colour comes from its first server's text colour. The group is drawn collapsed,
// with '+' and display: none, when that first server is not expanded. Each group's third member
// does not appear in the markup. The indices in handleServerClick and data-zone are positions in
// the vectors.
TEST(ServerListPage, GroupMarkupByteForByte) {
  std::vector<STServerGroup> groups = {
      {"一区", {server("S1", true), server("S2", false, "005", "012")}, 1},
      {"二区", {server("T1", false, "150"), server("T2", true)}, 3},
  };
  const std::string expected =
      "<div class=\"group\">\n"
      "    <div class=\"group-header\">\n"
      "        <div class=\"group-preview\">-</div>\n"
      "        <div class=\"group-name c070\">一区</div>\n"
      "        <div class=\"group-toggle\"></div>\n"
      "    </div>\n"
      "    <div class=\"server-items\">\n"
      "        <div class=\"server-item\">\n"
      "            <div class=\"color-preview\"></div>\n"
      "            <div class=\"server-title c070 b000\" tabindex=\"0\" onclick=\"handleServerClick(0, 0)\">S1</div>\n"
      "            <span class=\"zone-figure\" data-zone=\"0,0\"></span>\n"
      "        </div>\n"
      "        <div class=\"server-item\">\n"
      "            <div class=\"color-preview\"></div>\n"
      "            <div class=\"server-title c005 b012\" tabindex=\"0\" onclick=\"handleServerClick(0, 1)\">S2</div>\n"
      "            <span class=\"zone-figure\" data-zone=\"0,1\"></span>\n"
      "        </div>\n"
      "    </div>\n"
      "</div>\n"
      // Collapsed by its first server; the second server's own flag does not matter.
      "<div class=\"group\">\n"
      "    <div class=\"group-header\">\n"
      "        <div class=\"group-preview\">+</div>\n"
      "        <div class=\"group-name c150\">二区</div>\n"
      "        <div class=\"group-toggle\"></div>\n"
      "    </div>\n"
      "    <div class=\"server-items\" style=\"display: none;\">\n"
      "        <div class=\"server-item\">\n"
      "            <div class=\"color-preview\"></div>\n"
      "            <div class=\"server-title c150 b000\" tabindex=\"0\" onclick=\"handleServerClick(1, 0)\">T1</div>\n"
      "            <span class=\"zone-figure\" data-zone=\"1,0\"></span>\n"
      "        </div>\n"
      "        <div class=\"server-item\">\n"
      "            <div class=\"color-preview\"></div>\n"
      "            <div class=\"server-title c070 b000\" tabindex=\"0\" onclick=\"handleServerClick(1, 1)\">T2</div>\n"
      "            <span class=\"zone-figure\" data-zone=\"1,1\"></span>\n"
      "        </div>\n"
      "    </div>\n"
      "</div>\n";
  EXPECT_EQ(BuildServerGroupsMarkup(groups), expected);
}

// Outside strings are HTML-escaped wherever they land, including colour codes inside class
// attributes. The first '<' after group-name must be the closing "</div>", proving the name added
// no raw '<'.
TEST(ServerListPage, OutsideTextIsEscaped) {
  std::vector<STServerGroup> groups = {
      {"<img src=x onerror=mbQuery(9,'x')>", {server("<b>\"A&B\"</b>'", true, "1\"><script>", "0")}, 0},
  };
  const std::string markup = BuildServerGroupsMarkup(groups);
  EXPECT_EQ(markup.find('<', markup.find("group-name")), markup.find("</div>", markup.find("group-name")));
  EXPECT_NE(markup.find(">&lt;img src=x onerror=mbQuery(9,&#39;x&#39;)&gt;</div>"), std::string::npos);
  EXPECT_NE(markup.find(">&lt;b&gt;&quot;A&amp;B&quot;&lt;/b&gt;&#39;</div>"), std::string::npos);
  EXPECT_NE(markup.find("class=\"server-title c1&quot;&gt;&lt;script&gt; b0\""), std::string::npos);
  EXPECT_EQ(markup.find("<script"), std::string::npos);
  EXPECT_EQ(markup.find("<img"), std::string::npos);
}

// Thresholds apply to the rounded value: 79.6 rounds to 80 and is fair, and 199.6 rounds to 200
// and is slow. 0.2 ms shows "<1 ms", and -1 marks an unreachable zone with "×".
TEST(ServerListPage, LatencyFiguresAndTheirColours) {
  struct Row {
    double ms;
    const char* text;
    const char* css;
  };
  for (const Row& row :
       {Row{0.2, "<1 ms", "zone-fast"}, Row{12.4, "12 ms", "zone-fast"}, Row{79.4, "79 ms", "zone-fast"},
        Row{79.6, "80 ms", "zone-fair"}, Row{199.4, "199 ms", "zone-fair"}, Row{199.6, "200 ms", "zone-slow"},
        Row{200, "200 ms", "zone-slow"}, Row{1034, "1034 ms", "zone-slow"}, Row{-1, "×", "zone-dead"}}) {
    SCOPED_TRACE(row.ms);
    const ZoneFigure figure = LatencyFigure(row.ms);
    EXPECT_EQ(figure.text, row.text);
    EXPECT_EQ(figure.css, row.css);
  }
  // Every zone has its own cell, named by the indices native code receives.
  const std::string markup = BuildServerGroupsMarkup(
      {{"A", {server("a0", true), server("a1", true)}, 0}, {"B", {}, 1}, {"C", {server("c0", false)}, 2}});
  // Group B has no servers, so no cell starts with "1,". C's only server still gets a cell
  // although C is collapsed.
  for (const char* cell : {"data-zone=\"0,0\"", "data-zone=\"0,1\"", "data-zone=\"2,0\""})
    EXPECT_NE(markup.find(cell), std::string::npos) << cell;
  EXPECT_EQ(markup.find("data-zone=\"1,"), std::string::npos);
}

// With no first server to read from, a group is drawn expanded, with an empty, visible
// server-items div.
TEST(ServerListPage, EmptyGroupCountsAsExpanded) {
  const std::string markup = BuildServerGroupsMarkup({{"G", {}, 0}});
  EXPECT_NE(markup.find("group-preview\">-</div>"), std::string::npos);
  EXPECT_NE(markup.find("    <div class=\"server-items\">\n    </div>\n"), std::string::npos);
}

// Seconds become milliseconds, capped at 2147483647: 2147484 * 1000 = 2147484000 would exceed it,
// so the cap applies. Zero or a negative value gives an empty script and no timer.
TEST(ServerListPage, RefreshScript) {
  struct Case {
    int seconds;
    const char* interval;  // nullptr: no script
  };
  const Case cases[] = {
      {30, "}, 30000);\n"},
      {1, "}, 1000);\n"},
      {2147483, "}, 2147483000);\n"},
      {2147484, "}, 2147483647);\n"},  // capped, never wraps
      {0, nullptr},
      {-5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const std::string script = BuildRefreshScript(c.seconds);
    if (!c.interval) {
      EXPECT_EQ(script, "");
      continue;
    }
    // The timer calls mbQuery(7, '') only when mbQuery is defined as a function.
    EXPECT_EQ(script,
              "\n\nwindow.addEventListener('DOMContentLoaded', function() { \n"
              "    setInterval(function() {  \n"
              "        if(typeof mbQuery == 'function'){\n"
              "            mbQuery(7, '');\n"
              "        }\n"
              "    " +
                  std::string(c.interval) + "});\n\n\n\n");
  }
}

TEST(ServerListPage, DocumentStructure) {
  const std::string markup = "<div class=\"group\">MARK</div>\n";
  const std::string doc = BuildServerListDocument(markup, BuildRefreshScript(30));
  const std::string head =
      "<!DOCTYPE html>\n"
      "<html lang=\"zh-CN\" charset=\"UTF-8\">\n"
      "    <head>\n"
      "        <meta charset=\"UTF-8\">\n"
      "        <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n"
      "        <title>\n"
      "服务器列表\n"
      "        </title>\n"
      "        <style>\n"
      "body {";
  // The head is compared as a prefix up to the opening of the body rule.
  EXPECT_EQ(doc.substr(0, head.size()), head);
  const std::string body =
      "        </style>\n"
      "    </head>\n"
      "    <body>\n"
      "        <div class=\"list\">\n"
      "            <div class=\"serverlist\">\n"
      "                <div id=\"serverGroups\">\n" +
      markup +
      "                </div>\n"
      "            </div>\n"
      "        </div>\n"
      "        <script>\n"
      "\n\nwindow.addEventListener('DOMContentLoaded'";
  EXPECT_NE(doc.find(body), std::string::npos);
  const std::string tail = "        </script>\n    </body>\n</html>\n";
  ASSERT_GE(doc.size(), tail.size());
  EXPECT_EQ(doc.substr(doc.size() - tail.size()), tail);

  // Palette rules for all 256 indices, between the base and the scrollbar sheets.
  EXPECT_EQ(count(doc, " { color: #"), 256u);
  EXPECT_EQ(count(doc, " { background-color: #"), 256u);
  // The first palette pair and index 070's colour are pinned exactly. The scrollbar sheet follows
  // the last background rule directly.
  EXPECT_NE(doc.find(".c000 { color: #000000; }\n.b000 { background-color: #000000; }\n"), std::string::npos);
  EXPECT_NE(doc.find(".c070 { color: #ff7700; }\n"), std::string::npos);
  EXPECT_NE(doc.find(".b255 { background-color: #ffffff; }\n/* 滚动条样式 */\n"), std::string::npos);
  EXPECT_LT(doc.find(".group-name {"), doc.find(".c000 {"));
  // Exactly two inline PNG images are embedded in the stylesheet.
  EXPECT_EQ(count(doc, "data:image/png;base64,iVBORw0KGgo"), 2u);

  // The page script: click handler reporting code 2, headers that toggle.
  EXPECT_NE(doc.find("function handleServerClick(groupIndex, serverIndex)"), std::string::npos);
  EXPECT_NE(doc.find("mbQuery(2, message)"), std::string::npos);
  EXPECT_NE(doc.find("`[${groupIndex},${serverIndex}]`"), std::string::npos);
  EXPECT_NE(doc.find("'.group-header'"), std::string::npos);
}

// An empty group list still yields the serverGroups container. With no refresh script, the script
// element opens straight into the click handler.
TEST(ServerListPage, NoGroupsNoRefresh) {
  const std::string doc = BuildServerListDocument(BuildServerGroupsMarkup({}), BuildRefreshScript(0));
  EXPECT_NE(doc.find("                <div id=\"serverGroups\">\n                </div>\n"), std::string::npos);
  EXPECT_NE(doc.find("        <script>\nfunction handleServerClick("), std::string::npos);
  EXPECT_EQ(doc.find("setInterval"), std::string::npos);
  EXPECT_EQ(count(doc, " { color: #"), 256u);
}

// Servers with the same group name are merged into one group, and the expected order puts B before
// A. A2 lands at index (1, 1). The second argument decides whether the [setup] refresh is
// honoured: with false there is no timer even when refresh is set.
TEST(ServerListPage, RenderFromText) {
  const ServerListPage page = RenderServerListPage(
      "[setup]\n自动刷新=1\n刷新速度=30\n[server]\n70=A|A1|x|h|1|1\n70=B|B1|x|h|1|0\n70=A|A2|x|h|1|0\n", true);
  ASSERT_EQ(page.groups.size(), 2u);
  EXPECT_EQ(page.refreshSeconds, 30);
  EXPECT_TRUE(page.warning.empty());
  EXPECT_NE(page.html.find("}, 30000);"), std::string::npos);
  // B first, then A with both servers.
  EXPECT_LT(page.html.find(">B1<"), page.html.find(">A1<"));
  EXPECT_NE(page.html.find("handleServerClick(1, 1)\">A2<"), std::string::npos);

  // A refresh speed that is not a number gives a warning, but the list is still parsed and drawn,
  // without a timer.
  const ServerListPage bad = RenderServerListPage("[setup]\n自动刷新=1\n刷新速度=soon\n[server]\n70=A|A1\n", true);
  EXPECT_FALSE(bad.warning.empty());
  EXPECT_EQ(bad.groups.size(), 1u);
  EXPECT_EQ(bad.html.find("setInterval"), std::string::npos);

  const ServerListPage ignored = RenderServerListPage("[setup]\n自动刷新=1\n刷新速度=30\n[server]\n70=A|A1\n", false);
  EXPECT_EQ(ignored.html.find("setInterval"), std::string::npos);
}

// Text of exactly kMaxServerListBytes renders in full. One more byte gives an error and no groups,
// plus a page under 64 KiB that shows the error in a list-error element.
TEST(ServerListPage, ListsOverTheCapAreRefusedWithAClearError) {
  // Server lines filled up to exactly the cap, then one byte more.
  const std::string line = "70=G|S|x|10.0.0.1|7000|1\n";
  std::string text = "[server]\n";
  while (text.size() + line.size() <= kMaxServerListBytes) text += line;
  text.append(kMaxServerListBytes - text.size(), '\n');
  ASSERT_EQ(text.size(), kMaxServerListBytes);

  const ServerListPage atCap = RenderServerListPage(text, false);
  EXPECT_TRUE(atCap.error.empty()) << atCap.error;
  ASSERT_EQ(atCap.groups.size(), 1u);
  EXPECT_GT(atCap.groups[0].servers.size(), 40000u);

  text += "\n";
  const ServerListPage over = RenderServerListPage(text, true);
  EXPECT_NE(over.error.find("服务器列表过大"), std::string::npos) << over.error;
  EXPECT_TRUE(over.groups.empty());
  EXPECT_EQ(over.html.find("class=\"server-item\""), std::string::npos);
  EXPECT_NE(over.html.find("<div id=\"serverGroups\">"), std::string::npos);
  EXPECT_LT(over.html.size(), 64u * 1024);
  // The player reads why in the list column.
  EXPECT_NE(over.html.find("class=\"list-error\""), std::string::npos);
  EXPECT_NE(over.html.find(over.error), std::string::npos);

  // The welcome list of a setup text has the same limit.
  web_ini setup;
  std::string head;
  while (head.size() <= kMaxServerListBytes) head += "70|G|S|x|h|1|1\r\n";
  // Parsing still succeeds, but the welcome list is refused: a warning is set, no welcome HTML is
  // produced and build_welcome_page returns false.
  ASSERT_TRUE(setup.parse(head + "[setup]\r\nindex=x\r\n"));
  EXPECT_NE(setup.warning.find("欢迎列表过大"), std::string::npos) << setup.warning;
  EXPECT_EQ(setup.welcome_page_html(), "");
  // The callback fails the test if it is ever called, proving nothing is stored.
  EXPECT_FALSE(setup.build_welcome_page([](std::string, std::string) { ADD_FAILURE() << "stored"; }));
}

// What a page draws is bounded by groups and zones, not only by bytes: a long
// list shows its first ones and says how many were left out.
TEST(ServerListPage, LongListsDrawTheirFirstGroupsAndZonesAndSaySo) {
  // Each case gives the list size, as groups and servers per group, and the number of groups and
  // server items that should be drawn. With 10 groups of 300, servers are drawn until
  // kMaxDrawnServers is reached. That takes (kMaxDrawnServers + 299) / 300 groups, the last of
  // them possibly only partly filled.
  struct Case {
    size_t groups, serversEach, drawnGroups, drawnServers;
  };
  const Case cases[] = {
      {kMaxDrawnGroups, 1, kMaxDrawnGroups, kMaxDrawnGroups},
      {kMaxDrawnGroups + 1, 1, kMaxDrawnGroups, kMaxDrawnGroups},
      {1, kMaxDrawnServers + 1, 1, kMaxDrawnServers},
      {10, 300, (kMaxDrawnServers + 299) / 300, kMaxDrawnServers},
      {30000, 1, kMaxDrawnGroups, kMaxDrawnGroups},  // near the byte cap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.groups) + " x " + std::to_string(c.serversEach));
    std::string text = "[server]\n";
    for (size_t g = 0; g < c.groups; ++g)
      for (size_t s = 0; s < c.serversEach; ++s)
        text += "70=G" + std::to_string(g) + "|S" + std::to_string(s) + "|x|10.0.0.1|7000|1\n";
    const ServerListPage page = RenderServerListPage(text, false);
    EXPECT_TRUE(page.error.empty()) << page.error;
    EXPECT_EQ(page.groups.size(), c.groups);
    // Drawn with the document or in the pieces its script draws later.
    auto drawn = [&](const std::string& cls) {
      return count(page.html, "<div class=\"" + cls + "\">") +
             count(page.html, "\\u003cdiv class=\\\"" + cls + "\\\">");
    };
    EXPECT_EQ(drawn("group"), c.drawnGroups);
    EXPECT_EQ(drawn("server-item"), c.drawnServers);
    // A cut is expected whenever fewer groups or servers are drawn than exist. Both the page and
    // the warning must then carry the "list too long" notice.
    const bool cut = c.groups * c.serversEach != c.drawnServers || c.groups != c.drawnGroups;
    EXPECT_EQ(page.html.find("服务器列表过长") != std::string::npos, cut);
    EXPECT_EQ(page.warning.find("服务器列表过长") != std::string::npos, cut) << page.warning;
  }
}

// Lists come from game servers in GBK: the cap is on those bytes, not on the
// UTF-8 text they become (half as long again for Chinese).
TEST(ServerListPage, TheCapOfAGbkListIsOnItsOwnBytes) {
  // The line is converted to GBK before the loop, so the loop measures GBK bytes. The assert
  // proves the same text as UTF-8 would be over the cap, so this case shows which bytes are
  // counted.
  const std::string line = platform::utf8ToGbk("70=电信区|电信一区|x|10.0.0.1|7000|1\n");
  std::string gbk = "[server]\n";
  while (gbk.size() + line.size() <= kMaxServerListBytes) gbk += line;
  gbk.append(kMaxServerListBytes - gbk.size(), '\n');
  ASSERT_GT(platform::gbkToUtf8(gbk).size(), kMaxServerListBytes);

  const ServerListPage atCap = RenderGbkServerListPage(gbk, false);
  EXPECT_TRUE(atCap.error.empty()) << atCap.error;
  ASSERT_EQ(atCap.groups.size(), 1u);
  EXPECT_EQ(atCap.groups[0].servers.front().title, "电信一区");

  gbk += "\n";
  const ServerListPage over = RenderGbkServerListPage(gbk, false);
  // The error quotes the GBK byte count, cap plus one, followed by the word for bytes.
  EXPECT_NE(over.error.find(std::to_string(gbk.size()) + " 字节"), std::string::npos) << over.error;
  EXPECT_TRUE(over.groups.empty());
}

}  // namespace
}  // namespace kzu::game
