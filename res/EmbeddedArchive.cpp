/*
 * Exposes the archive bytes linked into the executable through two weak symbols and writes them
 * out as a file. embeddedArchive gives the span, writeEmbeddedArchive copies it with
 * platform::writeFileAtomic, and ensure_box_res decides whether a copy is needed.
 */
#include "res/EmbeddedArchive.h"

#include <string>
#include <string_view>
#include <system_error>

#include "res/ArchiveLog.h"
#include "platform/Platform.h"

// Defined by the object the build generates for the kzu executable. Weak, so
// that programs without it link and see null.
extern "C" {
extern const std::uint8_t kzu_box_res_begin[] __attribute__((weak));
extern const std::uint8_t kzu_box_res_end[] __attribute__((weak));
}

namespace kzu::res {

std::span<const std::uint8_t> embeddedArchive() {
  const std::uint8_t* begin = kzu_box_res_begin;
  const std::uint8_t* end = kzu_box_res_end;
  // Missing symbols read as null, and an empty or reversed range counts as no archive.
  if (begin == nullptr || end == nullptr || end <= begin) return {};
  return {begin, std::size_t(end - begin)};
}

bool writeEmbeddedArchive(const std::filesystem::path& target) {
  auto bytes = embeddedArchive();
  if (bytes.empty()) {
    archive_log::error("程序内没有资源存档");
    return false;
  }
  std::error_code ec;
  // A folder that cannot be created is not reported here; the write below then fails and is
  // logged.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  int error = 0;
  if (!platform::writeFileAtomic(target, data, 0644, &error)) {
    archive_log::error("写入资源存档失败: " + target.string() + " (" + platform::systemErrorText(error) + ")");
    return false;
  }
  return true;
}

bool ensure_box_res(const std::filesystem::path& target, bool firstLaunch) {
  std::error_code ec;
  // When exists itself fails, it returns false, so the archive is written as if it were missing.
  if (firstLaunch || !std::filesystem::exists(target, ec)) return writeEmbeddedArchive(target);
  return true;
}

}  // namespace kzu::res
