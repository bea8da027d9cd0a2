// The program entry point shared by the box and by test programs built from
// the same code: builds the start-up object and runs it with a main function.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/UpdateManager.h"

namespace kzu::app {

// The box's main function; it receives the start-up object (update state).
using BoxMainFunction = std::function<void(UpdateManager&)>;

// Start-up log switch: the setting update_log, or KZU_UPDATE_LOG=1 in the environment.
bool startupLogEnabled();

// The text that --version or --help asks for (the first of them on the command
// line), or nothing when the run is an ordinary start.
std::optional<std::string> informationRequest(const std::vector<std::string>& argv);

int runEntryPoint(int argc, char** argv, const BoxMainFunction& boxMain);

}  // namespace kzu::app
