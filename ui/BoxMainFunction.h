// The main function of the box's web UI: prepares the resources, binds and
// starts the web view engine on the calling thread (which becomes the UI
// thread), opens the main page and runs the message loop until it ends. The
// start-up code calls it with what the UI needs of it (BoxStartup).
#pragma once

#include <string>

#include "ui/BoxStartup.h"
#include "support/BoxUpdateOutcome.h"

namespace kzu::ui {

void boxMainFunction(BoxStartup& startup);

// Each step of the box's own update, from any thread: the new-version page
// and the automation events follow it on the UI thread.
void followBoxUpdate(BoxUpdateOutcome outcome);

// A second start asked for the box: its main window comes forward (restored,
// raised, focused), with the activation token that start was given (may be
// empty). Any thread.
void bringBoxForward(const std::string& token = {});

// Binds the engine module named by the engine_module setting from the main
// folder and initialises it. False with a reason when the box cannot show any
// window. Safe to call again: the module is bound once per process.
bool startEngine(std::string* error);

}  // namespace kzu::ui
