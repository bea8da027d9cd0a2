// What the LF adapter enciphers: AES-128 in counter mode with the LF key
// (counter block starting at zero), CRC-32 and Base64, all from libcrypto/zlib.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/adapters/GameInterface.h"

namespace GameInterface::lf {

// Same length as the input; nullopt when the key is not 16 bytes.
std::optional<std::string> Aes128Ctr(std::string_view key, std::string_view data);
uint32_t Crc32(std::string_view data);
std::string Base64(std::string_view data);

// "Run host port extra option1 account option2 option3*option4".
std::string StartText(const StartGameInfo& info);
// The client's arguments "0", the Base64 of the enciphered start text and
// the CRC-32 of the start text (the command line "0 <Base64> <CRC>").
std::optional<std::vector<std::string>> StartArguments(const StartGameInfo& info, std::string_view key);

}  // namespace GameInterface::lf
