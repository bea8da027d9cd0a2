// The retrying copy and delete of the start-up code. The file tests and
// deletion that never throw (FileUtils) sit with the platform layer, where the
// pages find them too.
#pragma once

#include <filesystem>
#include <string>

#include "platform/Platform.h"

namespace kzu::app {

class UpdateLog;

using FileUtils = kzu::platform::FileUtils;

// Copies with overwrite, up to `attempts` times `delayMs` apart. The target is
// replaced through a temp file and a rename, so it is never left half-written.
bool copyFileWithRetry(UpdateLog& log, const std::filesystem::path& from, const std::filesystem::path& to, int attempts,
                       int delayMs);
// Removes a file, up to `attempts` times `delayMs` apart. A missing file counts
// as not removed.
bool deleteFileWithRetry(UpdateLog& log, const std::filesystem::path& path, int attempts, int delayMs);

}  // namespace kzu::app
