// The box's binding of the web view engine module: the table of the engine's
// functions, resolved by name once per process, and the typed entries the
// page framework calls. Tests fill the typed entries with fakes instead.
//
// Threads: the table is written once on the UI thread before any page or
// worker exists and only read afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ui/engine/KzuViewApi.h"

namespace kzu::ui {

inline constexpr std::size_t kEngineNameCount = 240;
// The engine's names in table order.
extern const std::array<const char*, kEngineNameCount> kEngineNames;

// Every function the box calls (X(name)); each is one of kEngineNames.
// clang-format off
#define KZU_ENGINE_USED(X)                                                                      \
  X(mbCreateWebCustomWindow) X(mbDestroyWebView) X(mbSetWindowTitle) X(mbOnConsole)             \
  X(mbOnJsQuery) X(mbOnClose) X(mbOnAlertBox) X(mbOnDocumentReady) X(mbOnCreateView)            \
  X(mbOnLoadUrlBegin) X(mbLoadURL) X(mbLoadHtmlWithBaseUrl) X(mbShowWindow)                     \
  X(mbGetPlatformWindowHandle) X(mbWebFrameGetMainFrame) X(mbRunJs) X(mbResponseQuery)          \
  X(mbPostToUiThread) X(mbPostToUiThreadDelay) X(mbSetTransparent) X(mbSetCspCheckEnable)       \
  X(mbNetSetData) X(mbNetSetHTTPHeaderFieldUtf8) X(mbRunMessageLoop) X(mbExitMessageLoop)
// clang-format on

// The module's own operations (not part of the engine's names): what Windows
// did with window handles, and what the box needs beyond the engine's calls.
// clang-format off
#define KZU_ENGINE_WINDOW(X)                                                                    \
  X(kzuWindowGetRect) X(kzuWindowMove) X(kzuWindowResize) X(kzuScreenSize) X(kzuWindowSetOwner) \
  X(kzuWindowEnable) X(kzuWindowIsEnabled) X(kzuWindowMinimize) X(kzuWindowPostMessage)         \
  X(kzuWindowSetMessageHook) X(kzuWindowSetIconPng) X(kzuSnapshotPng) X(kzuEvaluateScript)      \
  X(kzuShowWarning) X(kzuPostToUiThreadFull) X(kzuSenderIsLocal) X(kzuSetClipboardText)         \
  X(kzuWindowSetMinSize) X(kzuWindowPresent)
// clang-format on

// Of the module's own operations, those the box cannot run without. (The box
// checks the others before each call.)
#define KZU_ENGINE_OWN_REQUIRED(X) X(kzuSenderIsLocal)

struct EngineTable {
  // One slot per name of kEngineNames; null when the module lacks it.
  std::array<void*, kEngineNameCount> slots{};
  mbInit_t mbInit = nullptr;
#define KZU_ENGINE_FIELD(name) name##_t name = nullptr;
  KZU_ENGINE_USED(KZU_ENGINE_FIELD)
  KZU_ENGINE_WINDOW(KZU_ENGINE_FIELD)
#undef KZU_ENGINE_FIELD
};

// The process's table.
EngineTable& engine();

// Fills every slot through `lookup` (name -> address or null), writes each
// missing name to the debug output, then sets the typed entries from the slots.
// Returns the number of names found.
std::size_t resolveEngineTable(EngineTable& table, const std::function<void*(const char*)>& lookup);

// The names of the functions the box calls that the table lacks (empty when
// the box can run on it).
std::vector<std::string> missingEngineFunctions(const EngineTable& table);

// Loads the module file once per process and resolves the table right after
// that first load; later calls only report whether it is loaded. mbInit is
// looked up separately. Returns false (with a reason in *error) when the file
// cannot be loaded, lacks mbInit or lacks a function the box calls.
bool bindEngineModule(const std::filesystem::path& modulePath, std::string* error = nullptr);

// How many times the table was resolved from a module in this process.
int engineResolveCount();

}  // namespace kzu::ui
