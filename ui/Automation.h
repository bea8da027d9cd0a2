// A remote control for tests and the demo, off unless KZU_AUTOMATION names a
// folder. The box then appends "document-ready <page>" lines to events.log in
// that folder and runs command files dropped there (*.cmd, one command each,
// in name order). Each command's result goes to <name>.out, then the command
// file is renamed to <name>.done:
//   js <page> <script>        the script's result as JSON
//   snapshot <page> <png>     "ok" once the PNG of the page's view is written
//   quit                      ends the message loop
// The box also appends lines of its own there with automationEvent (for
// example "box-update prepared").
// Pages are named as registered ("BoxMain"); UI thread only.
#pragma once

#include <filesystem>
#include <string>

namespace kzu::ui {

// Starts polling when KZU_AUTOMATION is set; returns whether it did.
bool startAutomationFromEnvironment();
void startAutomation(const std::filesystem::path& folder);
// Appends a line to events.log; nothing while automation is off.
void automationEvent(const std::string& line);

}  // namespace kzu::ui
