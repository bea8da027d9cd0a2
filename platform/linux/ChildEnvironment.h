#pragma once
// The environment a started program gets, shared by the two ways we start one.
#include <string>
#include <vector>

namespace kzu::platform {

// Ours, with each of `extra` ("NAME=value") added or put in place of ours.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra);

}  // namespace kzu::platform
