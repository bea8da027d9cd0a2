// Command lines of the LG game client: the first field names the operation.
// Texts go in as they are; the client splits on '|'.
#pragma once

#include <string>

#include "game/adapters/GameInterface.h"

namespace GameInterface::lg {

std::string StartLine(const StartGameInfo& info);
std::string RegisterLine(const AccountInfo& info);
std::string GetPasswordLine(const AccountInfo& info);
std::string ChangePasswordLine(const AccountInfo& info);

}  // namespace GameInterface::lg
