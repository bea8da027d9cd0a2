#include "support/Settings.h"

#include <cstdlib>

#include "support/IniFile.h"
#include "platform/Platform.h"

namespace kzu {
namespace {

void readString(IniFile& ini, const char* key, std::string& out) {
  std::string v;
  if (ini.GetValue("kzu", key, &v) == INI_OK || ini.GetValue("", key, &v) == INI_OK) out = v;
}

void readBool(IniFile& ini, const char* key, bool& out) {
  std::string v;
  readString(ini, key, v);
  if (v.empty()) return;
  out = v == "1" || v == "true" || v == "yes" || v == "on";
}

void readCount(IniFile& ini, const char* key, long long& out) {
  std::string v;
  readString(ini, key, v);
  if (v.empty()) return;
  char* end = nullptr;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  // A value that is not a whole number of at least 0 keeps the default.
  if (end != nullptr && *end == '\0' && n >= 0) out = n;
}

// Whole MiB from 1 to 1 TiB; anything else keeps the default.
void readMiB(IniFile& ini, const char* key, long long& out) {
  std::string v;
  readString(ini, key, v);
  if (v.empty() || v.size() > 7 || v.find_first_not_of("0123456789") != std::string::npos) return;
  long long mib = std::stoll(v);
  if (mib >= 1 && mib <= (1LL << 20)) out = mib << 20;
}

// A number from 0 to 3600; anything else keeps the default.
void readInt(IniFile& ini, const char* key, int& out) {
  std::string v;
  readString(ini, key, v);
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
  readString(ini, "engine_module", s.engine_module);
  readString(ini, "lf_library", s.lf_library);
  readString(ini, "ca_bundle", s.ca_bundle);
  readBool(ini, "update_log", s.update_log);
  readBool(ini, "usage_stats", s.usage_stats);
  readCount(ini, "download_limit_kib", s.download_limit_kib);
  readBool(ini, "zone_latency", s.zone_latency);
  return s;
}

const Settings& Settings::current() {
  static const Settings settings = load(platform::mainFolder() / "kzu.ini");
  return settings;
}

}  // namespace kzu
