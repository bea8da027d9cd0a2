/*
 * Builds the machine code in three stages: currentMachineFacts gathers the facts from the platform
 * layer, fingerprintText turns them into tagged text, and machineCodeOf lower-cases that text and
 * hashes it into 32 upper-case hex digits. chooseAdapter picks the one network adapter whose
 * address enters the text, while hex and fnv1a are the formatting and hashing helpers of the last
 * two stages.
 */
#include "account/MachineCode.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace kzu::account {
namespace {

// VirtualBox, VMware (two), VMware ESX, Hyper-V, Parallels: their adapters would
// make the code follow a virtual machine's settings rather than the computer.
constexpr std::array<std::array<uint8_t, 3>, 6> kVirtualPrefixes{{
    {0x08, 0x00, 0x27},
    {0x00, 0x50, 0x56},
    {0x00, 0x0C, 0x29},
    {0x00, 0x05, 0x69},
    {0x00, 0x15, 0x5D},
    {0x00, 0x1C, 0x42},
}};

// The Windows computer name came through a 16-byte buffer: 15 bytes at most.
constexpr size_t kComputerNameMax = 15;

// Zero-padded to at least `digits` characters but never cut: hex(0x2A, 4) gives "002a", and a
// wider value keeps all its digits.
std::string hex(uint32_t v, int digits, bool upper = false) {
  char buf[16];
  std::snprintf(buf, sizeof buf, upper ? "%0*X" : "%0*x", digits, v);
  return buf;
}

}  // namespace

MachineFacts currentMachineFacts() {
  MachineFacts f;
  f.cpuBrand = platform::cpuBrandString();
  f.volumeSerial = platform::rootVolumeSerial();
  f.system = platform::systemFacts();
  f.adapters = platform::networkAdapters();
  f.productId = platform::productId();
  f.computerName = platform::computerName();
  return f;
}

// Scans in list order and returns a pointer into `adapters`, valid only while that vector lives;
// each virtual prefix is compared with the first three address bytes.
const platform::NetworkAdapter* chooseAdapter(const std::vector<platform::NetworkAdapter>& adapters) {
  using platform::NetworkAdapter;
  for (const auto& a : adapters) {
    if (!a.up || a.kind == NetworkAdapter::SoftwareLoopback) continue;
    if (a.kind != NetworkAdapter::Ethernet && a.kind != NetworkAdapter::Wifi) continue;
    if (a.address.size() != 6) continue;
    bool virtualMachine = std::any_of(kVirtualPrefixes.begin(), kVirtualPrefixes.end(),
                                      [&](const auto& p) { return std::equal(p.begin(), p.end(), a.address.begin()); });
    if (!virtualMachine) return &a;
  }
  return nullptr;
}

// Sections come in a fixed order, each only when its fact is present, except |sys|, which is
// always written as at least 28 hex digits. Example: a CPU brand "Intel(R) Core(TM) i5" becomes
// "|cpu|IntelRCoreTMi5", and the adapter address is written as "00-1a-2b-3c-4d-5e".
std::string fingerprintText(const MachineFacts& f) {
  std::string text;
  std::string cpu;
  for (unsigned char c : f.cpuBrand)
    if (std::isalnum(c)) cpu += static_cast<char>(c);
  if (!cpu.empty()) text += "|cpu|" + cpu;
  if (f.volumeSerial) text += "|vol|" + hex(*f.volumeSerial, 8);
  const auto& s = f.system;
  text += "|sys|" + hex(s.architecture, 4) + hex(s.processors, 4) + hex(s.processorType, 4) + hex(s.activeMask, 8) +
          hex(s.pageSize, 8);
  if (const auto* a = chooseAdapter(f.adapters)) {
    text += "|mac|";
    for (size_t i = 0; i < a->address.size(); ++i) text += (i ? "-" : "") + hex(a->address[i], 2);
  }
  std::string pid;
  for (char c : f.productId)
    if (c != '-') pid += c;
  if (!pid.empty()) text += "|pid|" + pid;
  if (f.computerName) text += "|name|" + f.computerName->substr(0, kComputerNameMax);
  if (text.empty()) text = "|fallback|unknown";
  return text;
}

// Each byte is XORed in and then multiplied, with unsigned wrap-around modulo 2^32; empty data
// returns the starting value unchanged.
uint32_t fnv1a(std::string_view data) {
  uint32_t h = 0x811C9DC5u;
  for (unsigned char c : data) {
    h ^= c;
    h *= 0x01000193u;
  }
  return h;
}

std::string machineCodeOf(std::string_view fingerprint) {
  std::string text;
  text.reserve(fingerprint.size());
  // Lower-casing first makes facts that differ only in letter case give the same code.
  for (unsigned char c : fingerprint) text += static_cast<char>(std::tolower(c));
  if (text.empty()) text = "|fallback|unknown";
  std::string reversed(text.rbegin(), text.rend());
  // Four 8-digit hashes of the text, its reverse and the text with two fixed suffixes make up the
  // 32 characters.
  return hex(fnv1a(text), 8, true) + hex(fnv1a(reversed), 8, true) + hex(fnv1a(text + "|k1|"), 8, true) +
         hex(fnv1a(text + "|k2|"), 8, true);
}

std::string getMachineCode() { return machineCodeOf(fingerprintText(currentMachineFacts())); }

}  // namespace kzu::account
