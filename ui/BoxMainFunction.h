// The main function of the box's web UI: prepares the resources, binds and
// starts the web view engine on the calling thread (which becomes the UI
// thread), opens the main page and runs the message loop until it ends.
#pragma once

#include <string>

#include "UpdateManager.h"

namespace kzu::ui {

void boxMainFunction(kzu::app::UpdateManager& manager);

// Binds the engine module named by the engine_module setting from the main
// folder and initialises it. False with a reason when the box cannot show any
// window. Safe to call again: the module is bound once per process.
bool startEngine(std::string* error);

}  // namespace kzu::ui
