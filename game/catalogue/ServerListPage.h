// The HTML document of a server list: one collapsible header per group, the
// servers under it coloured from the palette, each with a figure cell for its
// measured connect time (data-zone="g,s", filled by kzuSetZoneFigures), a click
// reported to native code with mbQuery of res::MainQuery::ChooseZone, "[g,s]"
// and, when the list asks for it, a poll with res::MainQuery::RefreshList every
// refresh period. Pure functions over UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "game/catalogue/ServerEntry.h"

namespace kzu::game {

// Markup of all groups, group index g and server index s counted from 0 in list
// order. A group is expanded when its first server's `expanded` is set (or when
// it has no servers). Group names, titles and colours are HTML-escaped.
std::string BuildServerGroupsMarkup(const std::vector<STServerGroup>& groups);
// The same markup cut into pieces of about `lines` lines (a group header or a
// zone each; a group is never cut), indices still counted over all groups.
std::vector<std::string> BuildServerGroupsMarkupPieces(const std::vector<STServerGroup>& groups, size_t lines);

// A zone's measured connect time as its list shows it: the text of its figure
// cell and the cell's class (zone-fast below kFastZoneMs, zone-fair below
// kFairZoneMs, zone-slow, or zone-dead with "×" for a negative figure, a zone
// that did not answer).
inline constexpr double kFastZoneMs = 80;
inline constexpr double kFairZoneMs = 200;
struct ZoneFigure {
  std::string text;
  std::string css;
};
ZoneFigure LatencyFigure(double ms);

// The polling script for a refresh period in seconds; empty for 0 or less.
// Periods past what a browser timer holds are capped at 2^31-1 ms.
std::string BuildRefreshScript(int seconds);

// The complete document around a groups markup and a refresh script.
std::string BuildServerListDocument(std::string_view groupsMarkup, std::string_view refreshScript);

// The largest server list text a page is made from. A page and the records
// behind it take many times the list's size in memory (a 16 MiB list, the
// largest a file request brings, took 792 MB), so a longer list is refused as a
// whole. Real lists are a few tens of KiB.
inline constexpr size_t kMaxServerListBytes = size_t{1} << 20;

// The most groups and zones a list page draws; a longer list shows a line
// saying how many were left out, then its first ones. A page's drawing time
// and its web process's memory grow with what it draws, not with its bytes:
// 37,000 one-zone groups (a text under kMaxServerListBytes) held the main page
// for over a minute. Real lists have a few hundred zones; a column that grows
// wider lays out every group drawn so far again, which for 1000 groups stays
// well under a tenth of a second (bench/list_draw).
inline constexpr size_t kMaxDrawnGroups = 1000;
inline constexpr size_t kMaxDrawnServers = 1000;
// A page draws its groups in pieces of about this many lines (a group header
// or a zone each): the first with the document, then one per frame.
inline constexpr size_t kServerLinesPerPiece = 60;

// A server list text parsed and rendered in one go.
struct ServerListPage {
  std::vector<STServerGroup> groups;
  std::string html;
  int refreshSeconds = 0;  // 0 when the list does not refresh itself
  // Set when the refresh keys were unusable (the list is still rendered,
  // without refresh), or when only the first kMaxDrawnGroups groups and
  // kMaxDrawnServers zones are drawn: a readable line for the log.
  std::string warning;
  // Set when the list was refused (longer than kMaxServerListBytes): a readable
  // line for the log and the player. `groups` is then empty and `html` is a
  // document that shows this line in the list column.
  std::string error;
};

// Parses `utf8Text` as a server list (reading its refresh keys when
// `withRefresh`) and builds the document. Never throws on bad input; a text
// over kMaxServerListBytes is not parsed (see `error`).
ServerListPage RenderServerListPage(std::string_view utf8Text, bool withRefresh);
// The same for a GBK text (as lists come from game servers): the cap applies to
// the GBK bytes, before the text is converted.
ServerListPage RenderGbkServerListPage(std::string_view gbkText, bool withRefresh);

}  // namespace kzu::game
