#include "app/FileUtils.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "platform/Platform.h"
#include "app/UpdateLog.h"

namespace kzu::app {
namespace fs = std::filesystem;

namespace {

// One copy attempt: the bytes go to a temp file beside the target, which is
// then renamed over it; a crash leaves the old target or the new one.
bool copyReplacing(const fs::path& from, const fs::path& to, std::error_code& ec) {
  fs::path temp = to;
  temp += ".part" + std::to_string(platform::currentProcessId());
  fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return false;
  }
  fs::rename(temp, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return false;
  }
  return true;
}

}  // namespace

bool copyFileWithRetry(UpdateLog& log, const fs::path& from, const fs::path& to, int attempts, int delayMs) {
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    std::error_code ec;
    if (copyReplacing(from, to, ec)) {
      log.log("文件复制成功: " + from.string() + " -> " + to.string());
      return true;
    }
    if (attempt < attempts) {
      log.log(fmt::format("文件复制失败，第 {} 次重试... 错误: {}", attempt, ec.message()));
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
  }
  log.log("文件复制最终失败: " + from.string() + " -> " + to.string());
  return false;
}

bool deleteFileWithRetry(UpdateLog& log, const fs::path& path, int attempts, int delayMs) {
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    std::error_code ec;
    if (fs::remove(path, ec) && !ec) {
      log.log("文件已删除并刷新: " + path.string());
      return true;
    }
    if (attempt < attempts) {
      log.log(fmt::format("删除文件失败，第 {} 次重试...", attempt));
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
  }
  // Linux has no delete-on-close: a file that still exists after the attempts
  // simply could not be removed (open files can always be unlinked here).
  log.log("删除文件最终失败: " + path.string());
  return false;
}

}  // namespace kzu::app
