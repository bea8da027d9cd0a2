// Binary records of the registration request (3010): Pascal short strings,
// one length byte then the characters, the rest of each field zero.
#pragma once

#include <optional>
#include <string>

#include "lib/launcher_process/vad/login/socket/DataMessage.h"

inline constexpr size_t kUserEntrySize = 174;
inline constexpr size_t kAdditionalEntrySize = 101;

// The identity number every registration carries.
inline constexpr const char* kFixedIdentityNumber = "650101-1455111";

struct RegisterRecords {
  std::string userEntry;        // 174 bytes
  std::string additionalEntry;  // 101 bytes
};

// nullopt when a value does not fit its field (it is never cut: a cut
// password would register something the user did not type).
std::optional<RegisterRecords> BuildRegisterRecords(const RegisterRequest& request);
