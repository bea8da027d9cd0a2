// Parser of server list texts (UTF-8): optional [setup] and [expand] sections and
// one [server] section of lines "colour=group|title|field2|host|port|expand|...".
// Pure functions; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "game/catalogue/ServerEntry.h"

namespace kzu::game {

// Groups in ascending `order` (each group sits where its last server line stands).
// When `refreshSeconds` is given and the text's [setup] has a non-zero
// "自动刷新", "刷新速度" is written to it; otherwise it is left alone.
// Throws std::invalid_argument("invalid stoi argument") or
// std::out_of_range("stoi argument out of range") when one of those two values is
// present but not a 32-bit decimal number (only when `refreshSeconds` is given).
std::vector<STServerGroup> ParseServerList(std::string_view text, int* refreshSeconds = nullptr);

// ParseServerList that never throws: a bad refresh value is reported in *error
// (a readable line naming the problem) and the list is parsed without refresh,
// so the servers still show. *error is cleared on success.
std::vector<STServerGroup> ParseServerListChecked(std::string_view text, int* refreshSeconds, std::string* error);

}  // namespace kzu::game
