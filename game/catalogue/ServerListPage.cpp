#include "game/catalogue/ServerListPage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "game/catalogue/ServerListAssets.h"
#include "game/catalogue/ServerListParser.h"
#include "game/catalogue/ServerPalette.h"
#include "game/catalogue/TextPieces.h"
#include "platform/Platform.h"
#include "res/PageQueries.h"

namespace kzu::game {
namespace {

// A group shows its servers when its first one says so; an empty group has
// nothing to hide.
bool groupExpanded(const STServerGroup& group) { return group.servers.empty() || group.servers.front().expanded; }

void appendServer(std::string& out, const ServerEntry& server, size_t g, size_t s) {
  out += "        <div class=\"server-item\">\n            <div class=\"color-preview\"></div>\n";
  out += "            <div class=\"server-title c";
  out += escapeHtml(server.textColor);
  out += " b";
  out += escapeHtml(server.backColor);
  out += "\" tabindex=\"0\" onclick=\"handleServerClick(";
  out += std::to_string(g);
  out += ", ";
  out += std::to_string(s);
  out += ")\">";
  out += escapeHtml(server.title);
  out += "</div>\n";
  // Filled in by the box once the zone's connect time is measured.
  out += fmt::format("            <span class=\"zone-figure\" data-zone=\"{},{}\"></span>\n", g, s);
  out += "        </div>\n";
}

void appendGroup(std::string& out, const STServerGroup& group, size_t g) {
  const bool expanded = groupExpanded(group);
  const std::string colour = group.servers.empty() ? std::string() : group.servers.front().textColor;
  out += "<div class=\"group\">\n";
  out += "    <div class=\"group-header\">\n        <div class=\"group-preview\">";
  out += expanded ? "-" : "+";
  out += "</div>\n";
  out += fmt::format("        <div class=\"group-name c{}\">{}</div>\n", escapeHtml(colour), escapeHtml(group.name));
  out += "        <div class=\"group-toggle\"></div>\n    </div>\n";
  out += "    <div class=\"server-items\"";
  if (!expanded) out += " style=\"display: none;\"";
  out += ">\n";
  for (size_t s = 0; s < group.servers.size(); ++s) appendServer(out, group.servers[s], g, s);
  out += "    </div>\n";
  out += "</div>\n";
}

void appendPaletteRules(std::string& out) {
  for (size_t n = 0; n < kServerPalette.size(); ++n) {
    out += fmt::format(".c{:03d} {{ color: {}; }}\n", n, kServerPalette[n]);
    out += fmt::format(".b{:03d} {{ background-color: {}; }}\n", n, kServerPalette[n]);
  }
}

}  // namespace

std::string BuildServerGroupsMarkup(const std::vector<STServerGroup>& groups) {
  std::string out;
  for (size_t g = 0; g < groups.size(); ++g) appendGroup(out, groups[g], g);
  return out;
}

std::vector<std::string> BuildServerGroupsMarkupPieces(const std::vector<STServerGroup>& groups, size_t lines) {
  std::vector<std::string> pieces;
  size_t g = 0;
  while (g < groups.size()) {
    std::string out;
    // A group's header costs a line like each of its zones.
    for (size_t used = 0; g < groups.size() && used < std::max<size_t>(lines, 1); ++g) {
      appendGroup(out, groups[g], g);
      used += groups[g].servers.size() + 1;
    }
    pieces.push_back(std::move(out));
  }
  return pieces;
}

ZoneFigure LatencyFigure(double ms) {
  if (!(ms >= 0)) return {"×", "zone-dead"};
  const long rounded = std::lround(ms);
  // Coloured by the figure shown, so "80 ms" never reads as fast.
  const double shown = static_cast<double>(rounded);
  const char* css = shown < kFastZoneMs ? "zone-fast" : shown < kFairZoneMs ? "zone-fair" : "zone-slow";
  return {rounded < 1 ? std::string("<1 ms") : fmt::format("{} ms", rounded), css};
}

std::string BuildRefreshScript(int seconds) {
  if (seconds <= 0) return {};
  // Browsers run a longer interval at once and then without pause, so a huge
  // period must not wrap into a flood of refreshes.
  const int64_t ms = std::min<int64_t>(int64_t{seconds} * 1000, std::numeric_limits<int32_t>::max());
  return fmt::format(
      "\n\nwindow.addEventListener('DOMContentLoaded', function() {{ \n"
      "    setInterval(function() {{  \n"
      "        if(typeof mbQuery == 'function'){{\n"
      "            mbQuery({}, '');\n"
      "        }}\n"
      "    }}, {});\n"
      "}});\n\n\n\n",
      res::queryCode(res::MainQuery::RefreshList), ms);
}

std::string BuildServerListDocument(std::string_view groupsMarkup, std::string_view refreshScript) {
  std::string out;
  out.reserve(groupsMarkup.size() + refreshScript.size() + 24 * 1024);
  out += "<!DOCTYPE html>\n";
  out += "<html lang=\"zh-CN\" charset=\"UTF-8\">\n";
  out += "    <head>\n";
  out += "        <meta charset=\"UTF-8\">\n";
  out += "        <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n";
  out += "        <title>\n服务器列表\n        </title>\n";
  out += "        <style>\n";
  out += kServerListBaseStyle;
  appendPaletteRules(out);
  out += kServerListScrollbarStyle;
  out += "        </style>\n";
  out += "    </head>\n";
  out += "    <body>\n";
  out += "        <div class=\"list\">\n";
  out += "            <div class=\"serverlist\">\n";
  out += "                <div id=\"serverGroups\">\n";
  out += groupsMarkup;
  out += "                </div>\n";
  out += "            </div>\n";
  out += "        </div>\n";
  out += "        <script>\n";
  out += refreshScript;
  const std::size_t mark = kServerListPageScript.find(kChooseZoneMark);
  out += kServerListPageScript.substr(0, mark);
  out += std::to_string(res::queryCode(res::MainQuery::ChooseZone));
  out += kServerListPageScript.substr(mark + kChooseZoneMark.size());
  out += "        </script>\n";
  out += "    </body>\n";
  out += "</html>\n";
  return out;
}

namespace {

// A refused list says why in the list column instead of showing an empty one.
ServerListPage refusedPage(std::size_t bytes) {
  ServerListPage page;
  page.error = fmt::format("服务器列表过大 ({} 字节，上限 {} 字节)，不予显示", bytes, kMaxServerListBytes);
  const std::string notice = "<div class=\"list-error\" style=\"color: #ff8060; padding: 12px; line-height: 1.6;\">" +
                             escapeHtml(page.error) + "</div>\n";
  page.html = BuildServerListDocument(notice, BuildRefreshScript(0));
  return page;
}

// The groups a page draws: all of them, or the first ones up to
// kMaxDrawnGroups groups and kMaxDrawnServers zones (then `note` says how many
// were left out).
std::vector<STServerGroup> drawnGroups(const std::vector<STServerGroup>& groups, std::string& note) {
  std::size_t servers = 0;
  for (const auto& group : groups) servers += group.servers.size();
  if (groups.size() <= kMaxDrawnGroups && servers <= kMaxDrawnServers) return groups;

  std::vector<STServerGroup> drawn;
  std::size_t left = kMaxDrawnServers, drawnServers = 0;
  for (const auto& group : groups) {
    if (drawn.size() == kMaxDrawnGroups || left == 0) break;
    STServerGroup part{group.name, {}, group.order};
    const std::size_t take = std::min(left, group.servers.size());
    part.servers.assign(group.servers.begin(), group.servers.begin() + static_cast<std::ptrdiff_t>(take));
    left -= take;
    drawnServers += take;
    drawn.push_back(std::move(part));
  }
  note = fmt::format("服务器列表过长 ({} 组 {} 个分区)，只显示前 {} 组 {} 个分区", groups.size(), servers, drawn.size(),
                     drawnServers);
  return drawn;
}

// A JavaScript string literal that is safe inside a <script> element.
std::string jsLiteral(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '<': out += "\\u003c"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string renderDocument(const std::vector<STServerGroup>& groups, int refreshSeconds, std::string& note) {
  std::vector<std::string> pieces = BuildServerGroupsMarkupPieces(drawnGroups(groups, note), kServerLinesPerPiece);
  if (pieces.empty()) pieces.emplace_back();
  // The note goes first: the column takes its width at once instead of
  // growing (and laying out every group again) when the last piece comes.
  if (!note.empty()) {
    pieces.front().insert(0,
                          "<div class=\"list-error\" style=\"color: #ff8060; padding: 12px; line-height: 1.6; "
                          "width: 360px;\">" +
                              escapeHtml(note) + "</div>\n");
  }
  // The first piece comes with the document, the others one per frame from
  // the page script, so a long list never holds the page for long.
  std::string later;
  if (pieces.size() > 1) {
    later = "\nvar kzuMoreGroups = [";
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      if (i > 1) later += ",\n";
      later += jsLiteral(pieces[i]);
    }
    later += "];\n";
  }
  return BuildServerListDocument(pieces.front(), BuildRefreshScript(refreshSeconds) + later);
}

ServerListPage renderPage(std::string_view utf8Text, bool withRefresh) {
  ServerListPage page;
  page.groups = ParseServerListChecked(utf8Text, withRefresh ? &page.refreshSeconds : nullptr, &page.warning);
  std::string note;
  page.html = renderDocument(page.groups, page.refreshSeconds, note);
  if (!note.empty()) page.warning += page.warning.empty() ? note : "; " + note;
  return page;
}

}  // namespace

ServerListPage RenderServerListPage(std::string_view utf8Text, bool withRefresh) {
  if (utf8Text.size() > kMaxServerListBytes) return refusedPage(utf8Text.size());
  return renderPage(utf8Text, withRefresh);
}

ServerListPage RenderGbkServerListPage(std::string_view gbkText, bool withRefresh) {
  // The cap is on the bytes as they came: GBK grows by half in UTF-8.
  if (gbkText.size() > kMaxServerListBytes) return refusedPage(gbkText.size());
  return renderPage(platform::gbkToUtf8(gbkText), withRefresh);
}

}  // namespace kzu::game
