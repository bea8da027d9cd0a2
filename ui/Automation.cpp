/*
 * Runs a folder-based command channel for an outside driver. Each .cmd file is claimed by renaming
 * it to .running, run against a named page's web view, and answered in a .out file, after which
 * the command file becomes .done. Polling reschedules itself every 50 ms through post_delay, so
 * commands run on the UI thread, and each poll handles its commands in sorted name order.
 * Document-ready notices and automationEvent lines are appended to events.log in the same folder.
 */
#include "ui/Automation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "ui/EngineTable.h"
#include "ui/PageManager.h"
#include "platform/Platform.h"

namespace kzu::ui {
namespace {

constexpr int kPollMs = 50;

// events.log while automation runs; UI thread only.
std::filesystem::path& eventsFile() {
  static std::filesystem::path file;
  return file;
}

struct PendingResult {
  std::filesystem::path out;
  std::filesystem::path command;
};

// The command file is renamed to .done even when the result could not be written.
void finish(const PendingResult& pending, const std::string& text) {
  // The driver waits for this file; without it all it can say is that time ran out.
  if (!platform::writeFileAtomic(pending.out, text))
    std::fprintf(stderr, "automation: cannot write the result %s\n", pending.out.c_str());
  std::error_code ec;
  std::filesystem::path done = pending.command;
  done.replace_extension(".done");
  std::filesystem::rename(pending.command, done, ec);
}

void runCommand(const std::filesystem::path& file) {
  auto text = platform::readFile(file);
  PendingResult pending{file, file};
  pending.out.replace_extension(".out");
  if (!text) return;
  std::string line = *text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // For example, "js main document.title" gives verb "js", page "main" and argument
  // "document.title"; a bare "quit" gives empty page and argument.
  std::string verb = line.substr(0, line.find(' '));
  std::string rest = verb.size() < line.size() ? line.substr(verb.size() + 1) : std::string();
  std::string pageName = rest.substr(0, rest.find(' '));
  std::string argument = pageName.size() < rest.size() ? rest.substr(pageName.size() + 1) : std::string();
  const EngineTable& e = engine();

  if (verb == "quit") {
    finish(pending, "ok");
    if (e.mbExitMessageLoop != nullptr) e.mbExitMessageLoop();
    return;
  }
  UIStudioExpand* page = PageManager::instance().find_page(pageName);
  if (page == nullptr || page->webview == 0) {
    finish(pending, "error: no page " + pageName);
    return;
  }
  // The heap copy passes to the engine callback, which takes ownership through unique_ptr. It is
  // deleted here when no asynchronous call is started.
  auto* owned = new PendingResult(pending);
  if (verb == "js" && e.kzuEvaluateScript != nullptr) {
    e.kzuEvaluateScript(
        page->webview, argument.c_str(),
        [](void* param, const char* json, const char* error) {
          std::unique_ptr<PendingResult> result(static_cast<PendingResult*>(param));
          finish(*result, json != nullptr ? std::string(json) : "error: " + std::string(error != nullptr ? error : ""));
        },
        owned);
  } else if (verb == "snapshot" && e.kzuSnapshotPng != nullptr) {
    e.kzuSnapshotPng(
        page->webview, argument.c_str(),
        [](void* param, mbBool ok) {
          std::unique_ptr<PendingResult> result(static_cast<PendingResult*>(param));
          finish(*result, ok ? "ok" : "error: snapshot failed");
        },
        owned);
  } else {
    delete owned;
    finish(pending, "error: unknown command " + verb);
  }
}

void poll(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> commands;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".cmd") commands.push_back(entry.path());
  }
  std::sort(commands.begin(), commands.end());
  for (const auto& command : commands) {
    std::filesystem::path started = command;
    started.replace_extension(".running");
    // A failed rename means the command was already claimed or is gone, so it is skipped.
    if (std::filesystem::rename(command, started, ec); ec) continue;
    runCommand(started);
  }
  UIStudioExpand::post_delay(
      0, [folder] { poll(folder); }, kPollMs);
}

}  // namespace

void startAutomation(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto events = folder / "events.log";
  eventsFile() = events;
  // Every page that becomes document-ready logs its name to events.log.
  PageManager::instance().document_ready_observer = [events](UIStudioExpand& page) {
    std::ofstream(events, std::ios::app) << "document-ready " << PageManager::instance().page_name(page.id) << "\n";
  };
  UIStudioExpand::post_delay(
      0, [folder] { poll(folder); }, kPollMs);
}

void automationEvent(const std::string& line) {
  // Does nothing until startAutomation has set the file.
  if (!eventsFile().empty()) std::ofstream(eventsFile(), std::ios::app) << line << "\n";
}

// Automation starts only when KZU_AUTOMATION names a folder; the folder is created if needed.
bool startAutomationFromEnvironment() {
  const char* folder = std::getenv("KZU_AUTOMATION");
  if (folder == nullptr || *folder == '\0') return false;
  startAutomation(folder);
  return true;
}

}  // namespace kzu::ui
