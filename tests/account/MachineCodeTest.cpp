/*
 * Tests the machine code. Facts about the machine go into a fingerprint text of labelled sections
 * in a fixed order, and a section is left out when its fact is missing. The text is lower-cased
 * and hashed with 32-bit FNV-1a into four eight-digit uppercase hex parts, 32 characters in all.
 * An empty text falls back to a fixed text. The adapter used for the MAC section is the first one
 * that is up, Ethernet or Wi-Fi, has a six-byte address and has no listed virtual-machine prefix.
 */
#include "account/MachineCode.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using kzu::account::MachineFacts;
using kzu::platform::NetworkAdapter;

// Builds an adapter named "if", up and Ethernet by default, in the struct's member order.
NetworkAdapter adapter(std::vector<uint8_t> mac, int kind = NetworkAdapter::Ethernet, bool up = true) {
  return {"if", up, kind, std::move(mac)};
}

MachineFacts sampleFacts() {
  MachineFacts f;
  // The fingerprint keeps only letters and digits, so the brackets, '@', dots and trailing spaces
  // vanish.
  f.cpuBrand = "Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz  ";
  f.volumeSerial = 0xABCD;
  // These become fixed-width hex: 9, 8 and 8664 (0x21d8) take four digits each, and 0xFF and 4096
  // (0x1000) take eight each: 28 digits.
  f.system = {9, 8, 8664, 0xFF, 4096};
  f.adapters = {adapter({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E})};
  f.productId = "00330-80000-00000-AA123";
  // Only the first 15 characters, "DESKTOP-ABCDEFG", reach the fingerprint.
  f.computerName = "DESKTOP-ABCDEFGHIJKL";  // longer than a 16-byte buffer holds
  return f;
}

TEST(MachineCodeTest, Fnv1aMatchesKnownValues) {
  // The empty string gives the FNV-1a offset basis, since no byte is mixed in.
  EXPECT_EQ(kzu::account::fnv1a(""), 0x811C9DC5u);
  EXPECT_EQ(kzu::account::fnv1a("a"), 0xE40C292Cu);
  EXPECT_EQ(kzu::account::fnv1a("foobar"), 0xBF9CF968u);
}

TEST(MachineCodeTest, FingerprintJoinsThePresentFactsInOrder) {
  EXPECT_EQ(kzu::account::fingerprintText(sampleFacts()),
            "|cpu|IntelRCoreTMi79700KCPU360GHz"
            "|vol|0000abcd"
            "|sys|0009000821d8000000ff00001000"
            "|mac|00-1a-2b-3c-4d-5e"
            "|pid|003308000000000AA123"
            "|name|DESKTOP-ABCDEFG");

  // A default MachineFacts still yields the sys section, as 28 zeros.
  MachineFacts bare;  // only the always-present system facts
  EXPECT_EQ(kzu::account::fingerprintText(bare), "|sys|0000000000000000000000000000");
}

TEST(MachineCodeTest, CodeIsFourFnvHashesOfTheLowerCasedText) {
  const std::string code = kzu::account::machineCodeOf("|A|");
  // "|a|" reads the same backwards, so H2 equals H1.
  EXPECT_EQ(code.substr(0, 8), code.substr(8, 8));
  EXPECT_EQ(code, kzu::account::machineCodeOf("|a|"));
  char h1[9];
  // %08X gives eight uppercase digits; the buffer has room for them and the terminating NUL.
  std::snprintf(h1, sizeof h1, "%08X", kzu::account::fnv1a("|a|"));
  EXPECT_EQ(code.substr(0, 8), h1);

  // Nothing known about the machine still gives a full code.
  const std::string fallback = kzu::account::machineCodeOf("");
  EXPECT_EQ(fallback, kzu::account::machineCodeOf("|fallback|unknown"));
  // The code is exactly 32 uppercase hex digits.
  EXPECT_TRUE(std::regex_match(fallback, std::regex("[0-9A-F]{32}")));
}

TEST(MachineCodeTest, AdapterChoiceSkipsVirtualMachinesAndUnsuitableInterfaces) {
  const std::vector<uint8_t> real{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  struct Case {
    const char* name;
    std::vector<NetworkAdapter> adapters;
    int chosen;  // index, -1 for none
  };
  const Case cases[] = {
      {"VirtualBox", {adapter({0x08, 0x00, 0x27, 1, 2, 3})}, -1},
      {"VMware 00:50:56", {adapter({0x00, 0x50, 0x56, 1, 2, 3})}, -1},
      {"VMware 00:0C:29", {adapter({0x00, 0x0C, 0x29, 1, 2, 3})}, -1},
      {"VMware ESX", {adapter({0x00, 0x05, 0x69, 1, 2, 3})}, -1},
      {"Hyper-V", {adapter({0x00, 0x15, 0x5D, 1, 2, 3})}, -1},
      {"Parallels", {adapter({0x00, 0x1C, 0x42, 1, 2, 3})}, -1},
      {"down", {adapter(real, NetworkAdapter::Ethernet, false)}, -1},
      {"loopback", {adapter(real, NetworkAdapter::SoftwareLoopback)}, -1},
      {"other kind", {adapter(real, NetworkAdapter::Other)}, -1},
      {"eight-byte address", {adapter({1, 2, 3, 4, 5, 6, 7, 8})}, -1},
      {"virtual first, real second", {adapter({0x08, 0x00, 0x27, 1, 2, 3}), adapter(real)}, 1},
      {"Wi-Fi", {adapter(real, NetworkAdapter::Wifi)}, 0},
      {"first of two real ones", {adapter(real), adapter({0x00, 0x11, 0x22, 0x33, 0x44, 0x55})}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NetworkAdapter* chosen = kzu::account::chooseAdapter(c.adapters);
    // Compared by address, so chooseAdapter must return a pointer into the given vector, not a
    // copy.
    if (c.chosen < 0) EXPECT_EQ(chosen, nullptr);
    else EXPECT_EQ(chosen, &c.adapters[c.chosen]);
  }

  MachineFacts onlyVirtual = sampleFacts();
  onlyVirtual.adapters = {adapter({0x00, 0x0C, 0x29, 9, 9, 9})};
  // When no adapter qualifies, the |mac| section is left out entirely, not written empty.
  EXPECT_EQ(kzu::account::fingerprintText(onlyVirtual).find("|mac|"), std::string::npos);
}

TEST(MachineCodeTest, ChangingTheComputerNameChangesEveryPart) {
  MachineFacts a = sampleFacts();
  MachineFacts b = sampleFacts();
  b.computerName = "OTHER-PC";
  const std::string ca = kzu::account::machineCodeOf(kzu::account::fingerprintText(a));
  const std::string cb = kzu::account::machineCodeOf(kzu::account::fingerprintText(b));
  // Each eight-digit part must change, so every part depends on the computer name.
  for (int part = 0; part < 4; ++part) EXPECT_NE(ca.substr(part * 8, 8), cb.substr(part * 8, 8)) << part;
}

TEST(MachineCodeTest, ThisMachineGivesTheSameCodeOnEveryCall) {
  const std::string code = kzu::account::getMachineCode();
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9A-F]{32}"))) << code;
  // The real machine's facts must give the same code every time.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kzu::account::getMachineCode(), code);
}

}  // namespace
