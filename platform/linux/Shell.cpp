// The system browser and the desktop entry that stands for a shortcut.
#include "platform/Platform.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/ChildProcess.h"

namespace kzu::platform {
namespace fs = std::filesystem;

namespace {

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// Same target in the sense of the shortcut rule: case-insensitive, "/" == "\".
bool sameTarget(std::string_view a, std::string_view b) {
  // Byte by byte after mapping "\" to "/" and lowering both sides, so "C:\Games\A.exe" and
  // "c:/games/a.EXE" match; strings of different length never do.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] == '\\' ? '/' : a[i];
    char y = b[i] == '\\' ? '/' : b[i];
    if (std::tolower(static_cast<unsigned char>(x)) != std::tolower(static_cast<unsigned char>(y))) return false;
  }
  return true;
}

// Escapes of a desktop entry string value: backslash, line breaks and tabs.
// A leading blank is written \s so no reader trims it away.
std::string escapeString(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Only a blank at index 0 is escaped: " a b" becomes "\sa b".
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescapeString(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A lone backslash at the very end is copied as it is.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    switch (s[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      // An unknown escape such as "\x" is kept whole, backslash included.
      default: out += '\\'; out += s[i];
    }
  }
  return out;
}

// One Exec argument: always quoted, with " ` $ \ escaped inside the quotes, and
// "%" doubled (a single one starts a field code). The string escapes come on
// top when the line is written.
std::string quoteExecArgument(std::string_view s) {
  // Example: /g/50% $x becomes "/g/50%% \$x", quotes included.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  out += '"';
  return out;
}

// The first argument of an Exec value whose string escapes are already undone.
std::string firstExecArgument(std::string_view v) {
  std::string arg;
  // A quoted argument ends at the first unescaped quote, each backslash taking the next byte
  // literally; an unquoted one runs to the first blank, with no unescaping.
  if (!v.empty() && v[0] == '"') {
    for (size_t i = 1; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) {
        arg += v[++i];
      } else if (v[i] == '"') {
        break;
      } else {
        arg += v[i];
      }
    }
  } else {
    arg = std::string(v.substr(0, v.find(' ')));
  }
  std::string out;
  // Undoes the "%%" doubling of quoteExecArgument, so reading back a written Exec line gives the
  // target path again.
  for (size_t i = 0; i < arg.size(); ++i) {
    out += arg[i];
    if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
  }
  return out;
}

}  // namespace

namespace {

bool browserAddress(std::string_view address) {
  if (!startsWithNoCase(address, "http://") && !startsWithNoCase(address, "https://")) return false;
  // No blanks or control characters: the address goes to another program.
  return std::none_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

}  // namespace

bool openInBrowser(std::string_view address) {
  if (!browserAddress(address)) return false;
  return startProcess("/usr/bin/xdg-open", {std::string(address)}).ok;
}

bool openInBrowserAndWait(std::string_view address, int timeoutMs) {
  if (!browserAddress(address)) return false;
  const fs::path opener = findInPath("xdg-open");
  if (opener.empty()) return false;
  const ChildStart child = startChild(opener, {std::string(address)}, {}, "/dev/null");
  if (!child.ok) return false;
  // Finished within timeoutMs: success means the opener exited with code 0.
  if (const std::optional<int> code = waitChild(child.pid, timeoutMs)) return *code == 0;
  // Still running: a detached thread keeps calling waitChild once a second until it returns a
  // code, and the open counts as started.
  std::thread([pid = child.pid] {
    while (!waitChild(pid, 1000)) {
    }
  }).detach();
  return true;
}

bool openFolder(const fs::path& folder) {
  std::error_code ec;
  // Relative paths and anything that is not an existing directory are refused; a stat error counts
  // as not a directory.
  if (!folder.is_absolute() || !fs::is_directory(folder, ec)) return false;
  return startProcess("/usr/bin/xdg-open", {folder.string()}).ok;
}

std::optional<std::string> desktopEntryTarget(const fs::path& entry) {
  std::ifstream in(entry);
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the first line starting with Exec= counts, whatever group it sits in; its value is
    // unescaped first, then its first argument is taken.
    if (line.rfind("Exec=", 0) != 0) continue;
    return firstExecArgument(unescapeString(std::string_view(line).substr(5)));
  }
  return std::nullopt;
}

bool createDesktopEntry(std::string_view displayName, const fs::path& target) {
  // Names of 1 to 200 bytes, not starting with "." and holding no separator, so the entry stays a
  // single file directly in the desktop folder.
  if (displayName.empty() || displayName[0] == '.' || displayName.size() >= 201) return false;
  if (displayName.find('/') != std::string_view::npos || displayName.find('\\') != std::string_view::npos) return false;
  fs::path folder = desktopFolder();
  fs::path entry = folder / (std::string(displayName) + ".desktop");
  if (entry.string().size() >= 4096) return false;
  std::error_code ec;
  if (fs::is_regular_file(entry, ec)) {
    auto existing = desktopEntryTarget(entry);
    // An entry that already points at the same target is left untouched, even if its name or other
    // keys differ.
    if (existing && sameTarget(*existing, target.string())) return true;
  }
  // An error here is not checked; the result of writeFileAtomic decides the outcome.
  fs::create_directories(folder, ec);
  std::ostringstream text;
  // Exec gets the quoted target with string escapes on top; Path is the target's folder, where the
  // program starts.
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=" << escapeString(displayName) << "\n"
       << "Exec=" << escapeString(quoteExecArgument(target.string())) << "\n"
       << "Path=" << escapeString(target.parent_path().string()) << "\n"
       << "Icon=" << kAppId << "\n"
       << "StartupWMClass=" << kAppId << "\n"
       << "Categories=" << kDesktopCategories << "\n"
       << "Terminal=false\n";
  return writeFileAtomic(entry, text.str(), 0755);
}

bool installUserIcon(std::string_view png) {
  // Signature, then the IHDR chunk with width and height (big-endian).
  constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // 24 bytes cover the 8-byte signature, the 4-byte chunk length, "IHDR", then the width at offset
  // 16 and the height at 20.
  if (png.size() < 24 || png.substr(0, 8) != kSignature || png.substr(12, 4) != "IHDR") return false;
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  uint32_t size = be32(16);
  // Only square icons of 1 to 1024 pixels: a 48x48 image goes under hicolor/48x48/apps.
  if (size == 0 || size > 1024 || be32(20) != size) return false;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // XDG_DATA_HOME when set and non-empty, else $HOME/.local/share, else /tmp/.local/share when
  // HOME is unset.
  fs::path data = (dataHome && *dataHome) ? fs::path(dataHome) : fs::path(home ? home : "/tmp") / ".local/share";
  fs::path icon = data / "icons" / "hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps" /
                  (std::string(kAppId) + ".png");
  // Identical bytes already in place: nothing is written.
  if (auto existing = readFile(icon); existing && *existing == png) return true;
  std::error_code ec;
  fs::create_directories(icon.parent_path(), ec);
  return writeFileAtomic(icon, png, 0644);
}

}  // namespace kzu::platform
