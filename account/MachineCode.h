// The machine code: a stable identifier of this computer sent with the usage
// statistics. Six machine facts are joined into a tagged fingerprint text,
// lower-cased and hashed four ways with 32-bit FNV-1a, so no fact can be read
// back. Result: 32 upper-case hexadecimal characters. Thread-safe, never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace kzu::account {

// The facts the code is made of, gathered once per call; tests inject their own.
struct MachineFacts {
  std::string cpuBrand;
  std::optional<uint32_t> volumeSerial;
  platform::SystemFacts system;
  std::vector<platform::NetworkAdapter> adapters;
  std::string productId;
  std::optional<std::string> computerName;
};

MachineFacts currentMachineFacts();

// The first adapter that is up, not a loopback, Ethernet or Wi-Fi, has a six-byte
// address and no virtual-machine vendor prefix; nullptr when none qualifies.
const platform::NetworkAdapter* chooseAdapter(const std::vector<platform::NetworkAdapter>& adapters);

// "|cpu|...|vol|...|sys|...|mac|...|pid|...|name|..." for the present facts,
// "|fallback|unknown" when none is present. Not yet lower-cased.
std::string fingerprintText(const MachineFacts& facts);

uint32_t fnv1a(std::string_view data);

// Lower-cases the fingerprint and hashes it into the 32-character code.
std::string machineCodeOf(std::string_view fingerprint);

// machineCodeOf(fingerprintText(currentMachineFacts())).
std::string getMachineCode();

}  // namespace kzu::account
