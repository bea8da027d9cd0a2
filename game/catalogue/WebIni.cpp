/*
 * Reads a web ini text in two parts: the text before "[setup]" is kept as the welcome list, and
 * the text from "[setup]" on is loaded as an INI. parse fills the object's fields from [setup] and
 * [blue]. It also copies the log, box and identity keys into one process-wide record behind a
 * mutex, which the setup_ accessors read and reset_setup_values clears. The welcome list is
 * rewritten into [Server] form and rendered as a GBK server list page. refresh_due and
 * schedule_refresh space reloads by refresh_list seconds.
 */
#include "game/catalogue/WebIni.h"

#include "support/IniFile.h"
#include "platform/Platform.h"
#include "res/ResourceContext.h"

#include <mutex>
#include <stdexcept>
#include <vector>

#include "game/catalogue/ServerListPage.h"
#include "game/catalogue/TextPieces.h"

namespace kzu::game {
namespace {

struct SetupValues {
  std::mutex mutex;
  std::string logAddress;
  std::string logToken;
  std::string boxVersion;
  std::string boxUrl;
  std::string identityVerification;
};

SetupValues& setupValues() {
  // A function-local static, built on first use and shared by every caller.
  static SetupValues values;
  return values;
}

std::string readShared(std::string SetupValues::*field) {
  SetupValues& v = setupValues();
  std::lock_guard lock(v.mutex);
  // Returns a copy made under the lock, so no caller keeps a reference into the shared record.
  return v.*field;
}

// Looks a [setup] key up; the keys are spelled in UTF-8 here, the text is GBK.
std::optional<std::string> setupValue(IniFile& ini, std::string_view utf8Key) {
  std::string value;
  // The text stores its keys in GBK, so the UTF-8 key is converted before the lookup.
  if (ini.GetValue("setup", platform::utf8ToGbk(utf8Key), &value) != INI_OK) return std::nullopt;
  return value;
}

// std::stoi rules; a piece that is no number (or too big) counts as 0 and is
// reported, because one odd setup value must not take the whole box down.
int32_t entryNumber(std::string_view piece, std::string_view key, std::string& warning) {
  // An empty piece reads as 0 without a warning; only text that stoiBytes refuses is reported.
  if (piece.empty()) return 0;
  try {
    return stoiBytes(piece);
  } catch (const std::logic_error&) {
    warning += "设置项 " + std::string(key) + " 的数值 \"" + platform::gbkToUtf8(piece) + "\" 无效, 按 0 处理\n";
    return 0;
  }
}

void readEntry(IniFile& ini, std::string_view key, SetupEntry& entry, std::string& warning) {
  std::optional<std::string> value = setupValue(ini, key);
  // A missing key leaves the entry as an earlier parse left it.
  if (!value) return;
  // Empty pieces are dropped, and resize pads with empty views and cuts past the fourth piece.
  // "Logo|10|20|x" gives "Logo", 10, 20 and "x", while "Logo||20" gives 20 as number1.
  std::vector<std::string_view> pieces = splitPieces(*value, "|");
  pieces.resize(4);
  entry.text = platform::gbkToUtf8(pieces[0]);
  entry.number1 = entryNumber(pieces[1], key, warning);
  entry.number2 = entryNumber(pieces[2], key, warning);
  entry.text2 = platform::gbkToUtf8(pieces[3]);
}

void readString(IniFile& ini, std::string_view key, std::string& target) {
  // As in readEntry, the target keeps its old value when the key is missing.
  if (std::optional<std::string> value = setupValue(ini, key)) target = std::move(*value);
}

void readTrimmed(IniFile& ini, std::string_view key, std::string& target) {
  if (std::optional<std::string> value = setupValue(ini, key)) target = std::string(trimBlanks(*value));
}

std::string blueServerList(IniFile& ini) {
  // Without a [blue] section the list is the header alone, which parses to no groups.
  std::string list = "[Server]\r\n";
  if (IniSection* blue = ini.GetSection("blue")) {
    for (const IniItem& item : blue->items) {
      list += item.key;
      list += '=';
      list += item.value;
      list += "\r\n";
    }
  }
  return list;
}

void updateSharedValues(IniFile& ini, const std::string& identityVerification, bool hasIdentity) {
  SetupValues& v = setupValues();
  std::lock_guard lock(v.mutex);
  readTrimmed(ini, "日志", v.logAddress);
  readTrimmed(ini, "日志token", v.logToken);
  readString(ini, "box_version", v.boxVersion);
  readString(ini, "box_url", v.boxUrl);
  // Presence is passed in because readTrimmed cannot report it; without the key, the shared
  // identity keeps its old value.
  if (hasIdentity) v.identityVerification = identityVerification;
}

}  // namespace

bool web_ini::parse(std::string_view text) {
  constexpr std::string_view kSetup = "[setup]";
  std::string_view setupPart;
  if (size_t at = text.find(kSetup); at != std::string_view::npos) {
    // head is replaced only when the case-sensitive marker is found, and before the load result is
    // known.
    head = std::string(text.substr(0, at));
    setupPart = text.substr(at);
  }
  IniFile ini;
  // A failed load returns before the warning or any other field changes.
  if (ini.Load(std::string(setupPart), false) != INI_OK) return false;

  warning.clear();
  // This is the same cap RenderGbkServerListPage applies to GBK bytes, so an oversized welcome
  // list is noted here and renders as a refused page.
  if (head.size() > kMaxServerListBytes)
    warning += "欢迎列表过大 (" + std::to_string(head.size()) + " 字节)，不予显示\n";
  readEntry(ini, "logo", logo, warning);
  readEntry(ini, "客户服务", customer_service, warning);
  readString(ini, "index", index);
  readString(ini, "index1", index1);
  std::optional<std::string> refresh = setupValue(ini, "刷新列表");
  // Follows atoi rules: "30s" gives 30, and a missing or non-numeric value gives 0.
  refresh_list = refresh ? atoiBytes(*refresh) : 0;
  readString(ini, "box_info", box_info);
  // Checked separately because readTrimmed leaves its target untouched when the key is missing,
  // and updateSharedValues must know whether the key was present.
  const bool hasIdentity = setupValue(ini, "实名").has_value();
  readTrimmed(ini, "实名", identity_verification);
  updateSharedValues(ini, identity_verification, hasIdentity);
  server_list = blueServerList(ini);
  return true;
}

std::string web_ini::welcome_page_html() const {
  if (head.empty()) return {};
  ServerListPage page = welcome_page();
  // A refused list gives empty text, the same as having no welcome list, so build_welcome_page
  // stores nothing.
  return page.error.empty() ? std::move(page.html) : std::string();
}

ServerListPage web_ini::welcome_page() const {
  if (head.empty()) return {};
  // Welcome lines are written "colour|group|name|..."; the first '|' becomes '='
  // to give them the server line form.
  std::string list = "[Server]\r\n";
  for (std::string_view piece : splitPieces(head, "\r\n")) {
    std::string line(piece);
    // Only the first bar changes: "12|G|Name|h" becomes "12=G|Name|h", which is read as colour 12,
    // group G and title Name.
    if (size_t bar = line.find('|'); bar != std::string::npos) line[bar] = '=';
    list += line;
    list += "\r\n";
  }
  return RenderGbkServerListPage(list, false);
}

bool web_ini::build_welcome_page(const PageStore& store) const {
  std::string html = welcome_page_html();
  if (html.empty()) return false;
  store(std::string(kWelcomePagePath), std::move(html));
  return true;
}

bool web_ini::build_welcome_page() const {
  return build_welcome_page([](std::string path, std::string html) {
    res::ResourceContext::instance().put_page(std::move(path), std::move(html));
  });
}

bool web_ini::refresh_due(int64_t now_ms) {
  // With no time scheduled, the first call is due. With refresh_list 30 and a call at 1000 ms, the
  // next call is due from 31000 ms, then from 61000 ms; with 0, every call is due.
  if (next_refresh_ms_ && now_ms < *next_refresh_ms_) return false;
  schedule_refresh(now_ms);
  return true;
}

// refresh_list is widened before the multiplication, so a large value does not overflow int.
void web_ini::schedule_refresh(int64_t now_ms) { next_refresh_ms_ = now_ms + int64_t{refresh_list} * 1000; }

std::string setup_log_address() { return readShared(&SetupValues::logAddress); }
std::string setup_log_token() { return readShared(&SetupValues::logToken); }
std::string setup_box_version() { return readShared(&SetupValues::boxVersion); }
std::string setup_box_url() { return readShared(&SetupValues::boxUrl); }
std::string setup_identity_verification() { return readShared(&SetupValues::identityVerification); }

void reset_setup_values() {
  SetupValues& v = setupValues();
  std::lock_guard lock(v.mutex);
  v.logAddress.clear();
  v.logToken.clear();
  v.boxVersion.clear();
  v.boxUrl.clear();
  v.identityVerification.clear();
}

}  // namespace kzu::game
