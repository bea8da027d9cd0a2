// File tests and deletion on UTF-8 paths that never throw, and the retrying
// copy and delete of the start-up code.
#pragma once

#include <filesystem>
#include <string>

namespace kzu::app {

class UpdateLog;

struct FileUtils {
  static bool deleteFile(const std::string& path);
  static bool isFile(const std::string& path);
  static bool isFileExists(const std::string& path);
};

// Copies with overwrite, up to `attempts` times `delayMs` apart. The target is
// replaced through a temp file and a rename, so it is never left half-written.
bool copyFileWithRetry(UpdateLog& log, const std::filesystem::path& from, const std::filesystem::path& to,
                       int attempts, int delayMs);
// Removes a file, up to `attempts` times `delayMs` apart. A missing file counts
// as not removed.
bool deleteFileWithRetry(UpdateLog& log, const std::filesystem::path& path, int attempts, int delayMs);

}  // namespace kzu::app
