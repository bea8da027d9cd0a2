/*
 * Turns a server list text into groups of server records in two passes over its trimmed lines. The
 * first pass lower-cases headers and gathers the lines after [expand] into a group-to-flag table.
 * The second pass reads each line of the [server] section into a record and appends it to its
 * group. The refresh keys of [setup] are read separately, before either pass, and are the only
 * part that can throw. Groups end sorted by the serial of their last server line, and
 * ParseServerListChecked retries without refresh when that read throws.
 */
#include "game/catalogue/ServerListParser.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "game/catalogue/TextPieces.h"

namespace kzu::game {
namespace {

// Both bytes are delimiters for splitPieces, so CR LF, a lone LF and a lone CR all end a line, and
// the empty piece between CR and LF is dropped.
constexpr std::string_view kLineBreaks = "\r\n";

// A length of at least 2 keeps a lone "[" from counting as a header; "[]" is a header with an
// empty name.
bool isHeader(std::string_view line) { return line.size() >= 2 && line.front() == '[' && line.back() == ']'; }

// Keys of the [setup] section, read the forgiving way the refresh switch has
// always been read: '#' and ';' lines are comments, headers are trimmed and
// lower-cased, keys and values trimmed. A later key of the same name wins.
std::map<std::string, std::string, std::less<>> readSetupSection(std::string_view text) {
  std::map<std::string, std::string, std::less<>> keys;
  bool inSetup = false;
  for (std::string_view raw : splitPieces(text, kLineBreaks)) {
    std::string_view line = trimSpace(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (isHeader(line)) {
      std::string name(trimSpace(line.substr(1, line.size() - 2)));
      lowerAsciiInPlace(name);
      // Every header sets the state again, so [setup] may appear more than once and its keys are
      // merged.
      inSetup = name == "setup";
      continue;
    }
    size_t eq = line.find('=');
    if (!inSetup || eq == std::string_view::npos) continue;
    keys[std::string(trimSpace(line.substr(0, eq)))] = std::string(trimSpace(line.substr(eq + 1)));
  }
  return keys;
}

// A missing or empty value counts as 0; anything else goes through stoi.
int setupNumber(const std::map<std::string, std::string, std::less<>>& keys, std::string_view key) {
  auto it = keys.find(key);
  if (it == keys.end() || it->second.empty()) return 0;
  // stoiBytes throws when the value starts with no digits or does not fit 32 bits, and the
  // exception is left to the caller.
  return stoiBytes(it->second);
}

void readRefresh(std::string_view text, int* refreshSeconds) {
  auto keys = readSetupSection(text);
  // 刷新速度 is read only when 自动刷新 is non-zero, and *refreshSeconds is written only after both reads
  // return, so a throw leaves it as it was.
  if (setupNumber(keys, "自动刷新") != 0) *refreshSeconds = setupNumber(keys, "刷新速度");
}

std::string padColour(std::string_view colour) {
  std::string padded(colour);
  // Short colours are left-padded to three digits ("7" becomes "007"); longer ones are kept whole.
  if (padded.size() < 3) padded.insert(0, 3 - padded.size(), '0');
  return padded;
}

// Everything after "[expand]" up to the next header: "group=flag" lines.
std::unordered_map<std::string, bool> readExpandEntries(const std::string& expandText) {
  std::unordered_map<std::string, bool> entries;
  for (std::string_view line : splitPieces(expandText, kLineBreaks)) {
    // splitPieces never yields an empty piece, so front() is valid; the collected text runs on
    // past the next header, and this stops there.
    if (line.front() == '[') break;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The key is everything before '=' and the flag follows atoi rules, so "G=1" expands G and
    // "G=x" collapses it; a repeated group keeps its last flag.
    entries[std::string(line.substr(0, eq))] = atoiBytes(line.substr(eq + 1)) != 0;
  }
  return entries;
}

// The server record of one line of the server section, or nothing when the line
// is not a server line.
std::optional<std::pair<std::string, ServerEntry>> readServerLine(std::string_view line) {
  size_t bar = line.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  std::string_view head = line.substr(0, bar);
  size_t eq = head.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view colourKey = head.substr(0, eq);
  std::string group(head.substr(eq + 1));

  ServerEntry e;
  size_t comma = colourKey.find(',');
  // The colour key "12,3" gives text colour "012" and back colour "003"; without a comma the whole
  // key is the text colour and the background is "000".
  e.textColor = padColour(colourKey.substr(0, comma));
  e.backColor = padColour(comma == std::string_view::npos ? "000" : colourKey.substr(comma + 1));

  size_t secondBar = line.find('|', bar + 1);
  e.title = std::string(
      line.substr(bar + 1, secondBar == std::string_view::npos ? std::string_view::npos : secondBar - bar - 1));

  // splitPieces drops empty pieces, so f[0] is the whole "colour=group" head, f[1] is the title
  // again, and an empty field moves every later one down an index. For "12,3=G|T|x|h|8080|1" this
  // gives host "h", port 8080 and expanded true; missing fields read as empty text or 0.
  std::vector<std::string_view> f = splitPieces(line, "|");
  auto text = [&f](size_t i) { return i < f.size() ? std::string(f[i]) : std::string(); };
  auto number = [&f](size_t i) { return i < f.size() ? atoiBytes(f[i]) : 0; };
  e.field0 = text(0);
  e.name = text(1);
  e.field2 = text(2);
  e.host = text(3);
  // Narrowing wraps like the 16-bit record always did.
  e.port = static_cast<int16_t>(number(4));
  e.expanded = number(5) != 0;
  e.field6 = text(6);
  // These wrap the same way as the port: 40000 becomes -25536.
  e.field7 = static_cast<int16_t>(number(7));
  e.field8 = static_cast<int16_t>(number(8));
  e.field9 = number(9);
  return std::make_pair(std::move(group), std::move(e));
}

}  // namespace

std::vector<STServerGroup> ParseServerList(std::string_view text, int* refreshSeconds) {
  // Without a pointer, [setup] is not read at all, so nothing after this can throw.
  if (refreshSeconds) readRefresh(text, refreshSeconds);

  // First pass: trim, lower-case headers, collect what follows [expand].
  std::vector<std::string> lines;
  std::string expandText;
  bool afterExpand = false;
  for (std::string_view raw : splitPieces(text, kLineBreaks)) {
    std::string line(trimSpace(raw));
    if (afterExpand) {
      // The [expand] header itself is not collected, since afterExpand is set only after this
      // check; every later line is collected, later headers included.
      expandText += line;
      expandText += "\r\n";
    }
    if (isHeader(line)) {
      lowerAsciiInPlace(line);
      if (line == "[expand]") afterExpand = true;
    }
    lines.push_back(std::move(line));
  }
  const auto expandEntries = readExpandEntries(expandText);

  // Second pass: the server section.
  std::vector<STServerGroup> groups;
  std::unordered_map<std::string, size_t> groupIndex;
  int32_t serial = 0;
  bool inServer = false;
  for (const std::string& line : lines) {
    // Unlike in [setup], only ';' starts a comment here; a '#' line is read like any other line.
    if (line.empty() || line.front() == ';') continue;
    if (isHeader(line)) {
      // Headers were lower-cased but not trimmed inside the brackets, so "[Server]" matches and "[
      // server ]" does not.
      inServer = std::string_view(line).substr(1, line.size() - 2) == "server";
      continue;
    }
    if (!inServer) continue;
    auto parsed = readServerLine(line);
    if (!parsed) continue;
    auto& [groupName, entry] = *parsed;
    // An [expand] entry overrides the flag that the server line itself carries.
    if (auto it = expandEntries.find(groupName); it != expandEntries.end()) entry.expanded = it->second;
    // try_emplace keeps the first index given to a name, so later lines of the same group join it.
    auto [slot, isNew] = groupIndex.try_emplace(groupName, groups.size());
    if (isNew) groups.push_back(STServerGroup{groupName, {}, 0});
    STServerGroup& group = groups[slot->second];
    group.servers.push_back(std::move(entry));
    // order ends as the serial of the group's last line, and serials are distinct, so the unstable
    // sort still gives one order. For example, lines A, B, A put B (order 1) before A (order 2).
    group.order = serial++;
  }
  std::sort(groups.begin(), groups.end(),
            [](const STServerGroup& a, const STServerGroup& b) { return a.order < b.order; });
  return groups;
}

std::vector<STServerGroup> ParseServerListChecked(std::string_view text, int* refreshSeconds, std::string* error) {
  if (error) error->clear();
  try {
    return ParseServerList(text, refreshSeconds);
  } catch (const std::logic_error& e) {  // invalid_argument and out_of_range
    if (error) {
      *error = std::string("服务器列表的自动刷新设置无效 (自动刷新/刷新速度: ") + e.what() + "), 列表不自动刷新";
    }
    // Only the refresh read calls stoiBytes, so this retry without a pointer cannot throw, and the
    // servers still come back.
    return ParseServerList(text, nullptr);
  }
}

}  // namespace kzu::game
