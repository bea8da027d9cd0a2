// Values the program keeps in kzu.ini in the main folder. Every key has a default,
// so a missing file or key changes nothing. All keys live here, in one place.
//
// File format: plain INI, read with IniFile; keys may stand before any section
// header or in a [kzu] section (the section wins).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kzu {

struct Settings {
  // Address of the web setup text fetched by the main page.
  std::string web_setup_url = "http://127.0.0.1:18080/setup.txt";
  // Host name sent inside the QR-code login request.
  std::string account_host = "account.kzu.local";
  // AES-256 key of the encrypted file requests: exactly 32 bytes.
  std::string file_request_key = "kzu game box file requests 2026!";
  // Key of the LF engine's start command.
  std::string lf_key = "~!QZ1999-01-01!~";
  // Scrambling key of the resource archive.
  std::string archive_key = "qofnej";
  // Base64 of the Ed25519 public key that signs update packages.
  std::string update_public_key;
  // Largest box update package accepted, in MiB (update_max_mib).
  long long update_max_bytes = 512LL << 20;
  // Command that starts Windows game clients.
  std::string wine = "wine";
  // Locale Windows clients run in: it sets their ANSI code page (936 for GBK).
  std::string wine_locale = "zh_CN.UTF-8";
  // A client that ends within this many seconds of its start failed to start.
  int client_quick_exit_seconds = 10;
  // How long a shown login QR code is waited on before the player is asked to refresh it.
  int qr_expiry_seconds = 120;
  // File name of the web view engine module in the main folder.
  std::string engine_module = "libkzuview.so";
  // Login library of the LF engine.
  std::string lf_library = "libGameLoginCall.so";
  // Extra CA bundle for HTTPS (tests and the demo); empty uses the system's.
  std::string ca_bundle;
  // Switches the start-up log (console and update_log_*.txt) on.
  bool update_log = false;
  // Process-wide switch of the usage reports: when off, a box without an
  // account id sends none.
  bool usage_stats = false;
  // Cap of a game client download in KiB per second, all its slices together;
  // 0: none.
  long long download_limit_kib = 0;
  // Whether a shown server list measures each zone's connect time; when off,
  // nothing connects to a zone until the player clicks it.
  bool zone_latency = true;

  // Reads kzu.ini; a missing or unreadable file gives the defaults.
  static Settings load(const std::filesystem::path& iniPath);
  // kzu.ini of the main folder, read once per process (and again after
  // replace_current).
  static const Settings& current();
  // Puts `fresh` in the place of current() for the rest of the run. Values
  // handed out before stay readable: a thread may hold a reference to them.
  static void replace_current(Settings fresh);

  // Sets keys of an INI text: each key's value where it stands (before any
  // section or in [kzu]); a key not there yet goes at the end of [kzu], or at
  // the end of the keys before the first section when there is no [kzu].
  // Every other line stays as it is.
  static std::string set_ini_keys(std::string_view text,
                                  const std::vector<std::pair<std::string, std::string>>& values);
  // set_ini_keys on the file, written through a temp file and a rename.
  [[nodiscard]] static bool save_keys(const std::filesystem::path& iniPath,
                                      const std::vector<std::pair<std::string, std::string>>& values);
};

}  // namespace kzu
