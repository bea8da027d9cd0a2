// Process-wide paths of the box's own files in the main folder.
#pragma once

#include <filesystem>

#include "platform/Platform.h"

namespace kzu {

inline std::filesystem::path boxResPath() { return platform::mainFolder() / "box.res"; }
inline std::filesystem::path configIniPath() { return platform::mainFolder() / "config.ini"; }
inline std::filesystem::path mainExecutablePath() { return platform::mainFolder() / platform::kExecutableName; }
// Version of this build.
inline constexpr const char* kProgramVersion = "1.6";

}  // namespace kzu
