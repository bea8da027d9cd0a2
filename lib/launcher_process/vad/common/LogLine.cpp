#include "LogLine.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <sstream>
#include <thread>

namespace kzu::loginlog {

std::string ownerOf(std::string_view pretty) {
  // Drop the parameter list, then the return type in front of the name.
  size_t paren = pretty.find('(');
  std::string_view name = pretty.substr(0, paren);
  size_t blank = name.rfind(' ');
  if (blank != std::string_view::npos) name = name.substr(blank + 1);
  size_t last = name.rfind("::");
  if (last == std::string_view::npos) return std::string(name);
  std::string_view scope = name.substr(0, last);
  size_t prev = scope.rfind("::");
  return std::string(prev == std::string_view::npos ? scope : scope.substr(prev + 2));
}

std::string formatLine(bool error, std::string_view file, int line, std::string_view pretty,
                       std::string_view message) {
  size_t slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file = file.substr(slash + 1);
  std::ostringstream tid;
  tid << std::this_thread::get_id();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%F %T", &local);
  return fmt::format("{}{} {} {} [{}] {} {}", error ? "LOGE " : "logi ", tid.str(), file, line, ownerOf(pretty),
                     stamp, message);
}

void writeLine(bool error, std::string_view file, int line, std::string_view pretty, std::string_view message) {
  static std::mutex mutex;
  std::string text = formatLine(error, file, line, pretty, message);
  text.push_back('\n');
  std::lock_guard<std::mutex> lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace kzu::loginlog
