/*
 * Reads kzu.ini into a Settings value, keeps one process-wide current value, and rewrites chosen
 * keys inside an INI text. The read helpers look a key up in [kzu] first, then before any section,
 * and leave the default when the text is empty or out of range. current() reads the file lazily
 * through a static atomic slot, and replace_current swaps a new heap value into that slot.
 * save_keys reads the file, passes its text through set_ini_keys and writes the result back.
 */
#include "support/Settings.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "support/IniFile.h"
#include "platform/Platform.h"

namespace kzu {
namespace {

// out changes only when one of the two lookups returns INI_OK, so a key missing from both keeps
// the default.
void readString(IniFile& ini, const char* key, std::string& out) {
  std::string v;
  if (ini.GetValue("kzu", key, &v) == INI_OK || ini.GetValue("", key, &v) == INI_OK) out = v;
}

void readBool(IniFile& ini, const char* key, bool& out) {
  std::string v;
  readString(ini, key, v);
  if (v.empty()) return;
  // The match is case-sensitive: "True" or "2" gives false, not the default.
  out = v == "1" || v == "true" || v == "yes" || v == "on";
}

void readCount(IniFile& ini, const char* key, long long& out) {
  std::string v;
  readString(ini, key, v);
  if (v.empty()) return;
  char* end = nullptr;
  // For "12abc", end stops at 'a' and the value is refused; "-5" parses but fails n >= 0.
  const long long n = std::strtoll(v.c_str(), &end, 10);
  // A value that is not a whole number of at least 0 keeps the default.
  if (end != nullptr && *end == '\0' && n >= 0) out = n;
}

// Whole MiB from 1 to 1 TiB; anything else keeps the default.
void readMiB(IniFile& ini, const char* key, long long& out) {
  std::string v;
  readString(ini, key, v);
  // At most 7 digits keeps stoll and the shift in range, since 1048576 has 7 digits. No sign is
  // allowed, so "+5" is refused. "512" gives 512 << 20 = 536870912 bytes.
  if (v.empty() || v.size() > 7 || v.find_first_not_of("0123456789") != std::string::npos) return;
  long long mib = std::stoll(v);
  if (mib >= 1 && mib <= (1LL << 20)) out = mib << 20;
}

// A number from 0 to 3600; anything else keeps the default.
void readInt(IniFile& ini, const char* key, int& out) {
  std::string v;
  readString(ini, key, v);
  // Four digits at most, so stoi cannot overflow; "0" is accepted and "3601" keeps the default.
  if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos) return;
  const int n = std::stoi(v);
  if (n <= 3600) out = n;
}

}  // namespace

Settings Settings::load(const std::filesystem::path& iniPath) {
  Settings s;
  IniFile ini;
  // A damaged line ends parsing; keys before it still count.
  ini.Load(iniPath.string(), true);
  readString(ini, "web_setup_url", s.web_setup_url);
  readString(ini, "account_host", s.account_host);
  readString(ini, "file_request_key", s.file_request_key);
  readString(ini, "lf_key", s.lf_key);
  readString(ini, "archive_key", s.archive_key);
  readString(ini, "update_public_key", s.update_public_key);
  readMiB(ini, "update_max_mib", s.update_max_bytes);
  readString(ini, "wine", s.wine);
  readString(ini, "wine_locale", s.wine_locale);
  readInt(ini, "client_quick_exit_seconds", s.client_quick_exit_seconds);
  readInt(ini, "qr_expiry_seconds", s.qr_expiry_seconds);
  readString(ini, "engine_module", s.engine_module);
  readString(ini, "lf_library", s.lf_library);
  readString(ini, "ca_bundle", s.ca_bundle);
  readBool(ini, "update_log", s.update_log);
  readBool(ini, "usage_stats", s.usage_stats);
  readCount(ini, "download_limit_kib", s.download_limit_kib);
  readBool(ini, "zone_latency", s.zone_latency);
  return s;
}

namespace {
std::atomic<const Settings*>& currentSlot() {
  // Never freed, nor any value replaced: references handed out stay good.
  static std::atomic<const Settings*> slot{new Settings(Settings::load(platform::mainFolder() / "kzu.ini"))};
  return slot;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
}  // namespace

const Settings& Settings::current() { return *currentSlot().load(); }

void Settings::replace_current(Settings fresh) {
  // The values replaced stay where they are (references to them may still be
  // in use) and stay reachable: a player saves settings a handful of times.
  static std::mutex& lock = *new std::mutex;
  static auto& replaced = *new std::vector<const Settings*>;
  // The swap is atomic on its own; the lock guards only the list.
  const Settings* old = currentSlot().exchange(new Settings(std::move(fresh)));
  std::lock_guard<std::mutex> hold(lock);
  replaced.push_back(old);
}

std::string Settings::set_ini_keys(std::string_view text,
                                   const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Line ends are judged by the first line alone: for "a=1\r\nb=2", every rewritten or added line
  // ends in "\r".
  const bool crlf = !lines.empty() && !lines.front().empty() && lines.front().back() == '\r';
  std::vector<bool> done(values.size(), false);
  std::string section;
  std::optional<std::size_t> topEnd, kzuEnd;  // the line after the last key of each
  bool sawKzu = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = trimmed(lines[i]);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      section = lowered(trimmed(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
      if (section == "kzu") {
        sawKzu = true;
        kzuEnd = i + 1;
      }
      // topEnd is the index of the first section header, so without [kzu] new keys go just before
      // that header, or after the last line when there is none.
      if (!topEnd) topEnd = i;
      continue;
    }
    // Keys in other sections are neither matched nor rewritten.
    if (section != "" && section != "kzu") continue;
    // kzuEnd moves past every non-blank, non-comment line of [kzu], including lines without '='.
    if (section == "kzu") kzuEnd = i + 1;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trimmed(line.substr(0, equals));
    for (std::size_t v = 0; v < values.size(); ++v) {
      // A key standing twice gets both lines rewritten. If values names one key twice, the later
      // pair wins on that line.
      if (key != values[v].first) continue;
      // The rewritten line loses its original spacing around '='.
      lines[i] = key + "=" + values[v].second + (crlf ? "\r" : "");
      done[v] = true;
    }
  }
  std::vector<std::string> added;
  for (std::size_t v = 0; v < values.size(); ++v)
    if (!done[v]) added.push_back(values[v].first + "=" + values[v].second + (crlf ? "\r" : ""));
  const std::size_t insertAt = sawKzu ? *kzuEnd : topEnd.value_or(lines.size());
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), added.begin(), added.end());
  std::string out;
  // Every line gains "\n", so a text without a final line end gets one; an empty text with one key
  // gives "key=value\n".
  for (const auto& line : lines) out += line + "\n";
  return out;
}

bool Settings::save_keys(const std::filesystem::path& iniPath,
                         const std::vector<std::pair<std::string, std::string>>& values) {
  std::error_code ec;
  std::string text;
  // When exists reports no file or fails, the keys are written into an empty text.
  if (std::filesystem::exists(iniPath, ec)) {
    auto read = platform::readFile(iniPath);
    // A file there that cannot be read must not be replaced by our few keys.
    if (!read) return false;
    text = std::move(*read);
  }
  return platform::writeFileAtomic(iniPath, set_ini_keys(text, values));
}

}  // namespace kzu
