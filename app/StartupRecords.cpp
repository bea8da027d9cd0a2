// Launch arguments, the installer check, version comparison, version files
// and CRC-32: the free functions the start-up code and its tests share.
#include <fmt/format.h>
#include <zlib.h>

#include <climits>
#include <fstream>

#include "app/FileUtils.h"
#include "platform/Platform.h"
#include "app/UpdateIni.h"
#include "app/UpdateManager.h"

namespace kzu::app {
namespace fs = std::filesystem;

std::optional<int> parseProcessId(std::string_view text) {
  // _wtoi's reading (leading blanks, a plus sign, the leading digits), but a
  // value that does not fit or is not positive is no process id at all: it
  // must not wrap into some other process's id.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  long long value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) return std::nullopt;
  }
  if (digits == 0 || value < 1) return std::nullopt;
  return static_cast<int>(value);
}

bool installerMayBeDeleted(const fs::path& installer) {
  if (!installer.is_absolute() || !installer.has_filename()) return false;
  // The folder as it really is: a link into /usr is still /usr.
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(installer.parent_path(), ec);
  if (ec) return false;
  static constexpr std::string_view kSystemPrefixes[] = {"/usr",   "/opt",    "/bin", "/sbin", "/lib", "/lib32",
                                                         "/lib64", "/libx32", "/etc", "/boot", "/snap"};
  const std::string f = folder.string();
  for (std::string_view prefix : kSystemPrefixes) {
    if (f.rfind(prefix, 0) == 0 && (f.size() == prefix.size() || f[prefix.size()] == '/')) return false;
  }
  return platform::isOwnedByCurrentUser(installer);
}

LaunchArgs LaunchArgs::parse(const std::vector<std::string>& argv) {
  LaunchArgs a;
  // A value that is not a process id leaves the field at 0 (no wait).
  auto toInt = [](const std::string& s) { return parseProcessId(s).value_or(0); };
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    bool hasNext = i + 1 < argv.size();
    if (arg == "--immediate-update") {
      a.immediateUpdate = true;
    } else if (arg == "--update-failed") {
      a.updateFailed = true;
    } else if (arg == "--pid" && hasNext) {
      a.pid = toInt(argv[++i]);
    } else if (arg == "--installer-pid" && hasNext) {
      a.installerPid = toInt(argv[++i]);
    } else if (arg == "--installer-token" && hasNext) {
      a.installerToken = argv[++i];
    } else if (arg.rfind("--pid=", 0) == 0) {
      a.pid = toInt(arg.substr(6));
    } else if (arg.rfind("--installer-pid=", 0) == 0) {
      a.installerPid = toInt(arg.substr(16));
    } else if (arg.rfind("--installer-token=", 0) == 0) {
      a.installerToken = arg.substr(18);
    }
  }
  return a;
}

int compareVersions(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& v) {
    std::vector<long long> out;
    size_t start = 0;
    for (;;) {
      size_t dot = v.find('.', start);
      std::string part = v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      long long value = 0;
      for (char c : part) {
        if (c < '0' || c > '9') break;
        value = std::min<long long>(value * 10 + (c - '0'), INT_MAX);
      }
      out.push_back(value);
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    while (out.size() < 3) out.push_back(0);
    return out;
  };
  auto pa = parts(a), pb = parts(b);
  for (int i = 0; i < 3; ++i) {
    if (pa[i] != pb[i]) return pa[i] > pb[i] ? 1 : -1;
  }
  return 0;
}

std::string fileCrc32Hex(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  uLong crc = ::crc32(0L, Z_NULL, 0);
  char buf[8192];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(in.gcount()));
    if (!in) break;
  }
  return fmt::format("{:08x}", static_cast<uint32_t>(crc));
}

std::string readVersionFile(const fs::path& path) {
  auto data = platform::readFile(path);
  if (!data) return {};
  return data->substr(0, data->find_first_of("\r\n"));
}

std::string readVersionHash(const fs::path& path) {
  auto data = platform::readFile(path);
  if (!data || data->size() <= 4) return {};
  auto pos = data->find("hash=");
  if (pos == std::string::npos) return {};
  std::string rest = data->substr(pos + 5);
  return rest.substr(0, rest.find_first_of("\r\n"));
}

}  // namespace kzu::app
