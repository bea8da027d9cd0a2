// The system browser and the desktop entry that stands for a shortcut.
#include "Platform.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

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
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] == '\\' ? '/' : a[i];
    char y = b[i] == '\\' ? '/' : b[i];
    if (std::tolower(static_cast<unsigned char>(x)) != std::tolower(static_cast<unsigned char>(y))) return false;
  }
  return true;
}

// Quoting of the desktop entry Exec key: a quoted argument with \ " ` $ escaped.
std::string quoteExecArgument(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Percent signs are field codes in Exec; a literal one is written "%%".
std::string escapePercent(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

bool openInBrowser(std::string_view address) {
  if (!startsWithNoCase(address, "http://") && !startsWithNoCase(address, "https://")) return false;
  // No blanks or control characters: the address goes to another program.
  if (std::any_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; }))
    return false;
  return startProcess("/usr/bin/xdg-open", {std::string(address)}).ok;
}

std::optional<std::string> desktopEntryTarget(const fs::path& entry) {
  std::ifstream in(entry);
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Exec=", 0) != 0) continue;
    std::string_view v = std::string_view(line).substr(5);
    std::string target;
    if (!v.empty() && v[0] == '"') {
      for (size_t i = 1; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
          target += v[++i];
        } else if (v[i] == '"') {
          break;
        } else {
          target += v[i];
        }
      }
    } else {
      target = std::string(v.substr(0, v.find(' ')));
    }
    std::string unescaped;
    for (size_t i = 0; i < target.size(); ++i) {
      unescaped += target[i];
      if (target[i] == '%' && i + 1 < target.size() && target[i + 1] == '%') ++i;
    }
    return unescaped;
  }
  return std::nullopt;
}

bool createDesktopEntry(std::string_view displayName, const fs::path& target) {
  if (displayName.empty() || displayName[0] == '.' || displayName.size() >= 201) return false;
  if (displayName.find('/') != std::string_view::npos || displayName.find('\\') != std::string_view::npos)
    return false;
  fs::path folder = desktopFolder();
  fs::path entry = folder / (std::string(displayName) + ".desktop");
  if (entry.string().size() >= 4096) return false;
  std::error_code ec;
  if (fs::is_regular_file(entry, ec)) {
    auto existing = desktopEntryTarget(entry);
    if (existing && sameTarget(*existing, target.string())) return true;
  }
  fs::create_directories(folder, ec);
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=" << displayName << "\n"
       << "Exec=" << escapePercent(quoteExecArgument(target.string())) << "\n"
       << "Path=" << target.parent_path().string() << "\n"
       << "Icon=" << target.string() << "\n"
       << "Terminal=false\n";
  return writeFileAtomic(entry, text.str(), 0755);
}

}  // namespace kzu::platform
