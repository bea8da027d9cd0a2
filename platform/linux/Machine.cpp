// Machine facts for the machine code: the nearest Linux equivalents of CPUID,
// the volume serial, the native system info, the adapter list, the registry
// product id and the computer name.
#include "platform/Platform.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/statvfs.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

namespace kzu::platform {
namespace fs = std::filesystem;

namespace {

// Returns the first line with trailing CR, LF and spaces removed; a missing file gives an empty
// string.
std::string firstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

std::string cpuBrandString() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  // The brand needs leaves 0x80000002 to 0x80000004, so the highest extended leaf must reach the
  // last of them. Otherwise the result is empty, as on non-x86 builds.
  if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a <= 0x80000003u) return {};
  char brand[49] = {};
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    __get_cpuid(0x80000002u + leaf, &a, &b, &c, &d);
    unsigned regs[4] = {a, b, c, d};
    std::memcpy(brand + leaf * 16, regs, 16);
  }
  // Three leaves of four 4-byte registers fill 48 bytes; the 49th byte stays zero, and the string
  // ends at the first NUL.
  return std::string(brand, strnlen(brand, 48));
#else
  return {};
#endif
}

std::optional<uint32_t> rootVolumeSerial() {
  struct statvfs st {};
  if (::statvfs("/", &st) != 0) return std::nullopt;
  // The cast keeps only the low 32 bits of the file system id.
  return static_cast<uint32_t>(st.f_fsid);
}

SystemFacts systemFacts() {
  SystemFacts f;
#if defined(__x86_64__)
  f.architecture = 9;
  f.processorType = 8664;
#elif defined(__i386__)
  f.architecture = 0;
  f.processorType = 586;
#elif defined(__aarch64__)
  f.architecture = 12;
#elif defined(__arm__)
  f.architecture = 5;
#endif
  long n = ::sysconf(_SC_NPROCESSORS_CONF);
  f.processors = n > 0 ? static_cast<uint32_t>(n) : 1;
  // One bit is set per processor, so 4 gives 0xF. From 32 on every bit is set, since shifting a
  // 32-bit 1 by 32 is undefined.
  f.activeMask = f.processors >= 32 ? 0xFFFFFFFFu : (1u << f.processors) - 1;
  long page = ::sysconf(_SC_PAGESIZE);
  f.pageSize = page > 0 ? static_cast<uint32_t>(page) : 4096;
  return f;
}

std::vector<NetworkAdapter> networkAdapters() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  // AF_PACKET entries carry the hardware address; one per interface.
  std::map<unsigned, NetworkAdapter> byIndex;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET || !it->ifa_name) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    NetworkAdapter a;
    a.name = it->ifa_name;
    // The hardware address length is clamped to the size of sll_addr.
    a.address.assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr));
    const fs::path sys = fs::path("/sys/class/net") / a.name;
    // Drivers that do not track the link state report "unknown"; the running
    // flag (carrier) then says whether the link is usable.
    const std::string state = firstLine(sys / "operstate");
    a.up = state == "up" || (state == "unknown" && (it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_RUNNING));
    const std::string type = firstLine(sys / "type");
    std::error_code ec;
    // Loopback is tested first, then wireless by its sysfs entries, then the device type. An
    // interface matching none keeps the kind NetworkAdapter starts with.
    if (it->ifa_flags & IFF_LOOPBACK || type == "772") a.kind = NetworkAdapter::SoftwareLoopback;
    else if (fs::exists(sys / "wireless", ec) || fs::exists(sys / "phy80211", ec)) a.kind = NetworkAdapter::Wifi;
    else if (type == "1") a.kind = NetworkAdapter::Ethernet;
    byIndex.emplace(static_cast<unsigned>(ll->sll_ifindex), std::move(a));
  }
  ::freeifaddrs(list);
  std::vector<NetworkAdapter> out;
  for (auto& [index, a] : byIndex) out.push_back(std::move(a));
  return out;
}

std::string productId() { return firstLine("/etc/machine-id"); }

std::optional<std::string> computerName() {
  char name[256] = {};
  // One byte is held back and the buffer starts zeroed, so the name stays terminated even if it is
  // truncated.
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return std::string(name);
}

}  // namespace kzu::platform
