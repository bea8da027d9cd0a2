// The message a registration result code stands for.
#pragma once

#include <string>

namespace GameInterface {

std::string RegisterResultText(bool success, int code);

}  // namespace GameInterface
