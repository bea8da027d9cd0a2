#include "support/Settings.h"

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
  readString(ini, "wine", s.wine);
  readString(ini, "wine_locale", s.wine_locale);
  readInt(ini, "client_quick_exit_seconds", s.client_quick_exit_seconds);
  readString(ini, "engine_module", s.engine_module);
  readString(ini, "lf_library", s.lf_library);
  readString(ini, "ca_bundle", s.ca_bundle);
  readBool(ini, "update_log", s.update_log);
  readBool(ini, "usage_stats", s.usage_stats);
  return s;
}

const Settings& Settings::current() {
  static const Settings settings = load(platform::mainFolder() / "kzu.ini");
  return settings;
}

}  // namespace kzu
