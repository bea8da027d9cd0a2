/*
 * Serves the box's pages and files to the web view from three sources: pages put in memory with
 * put_page, the generated query-code script, and box.res. prepare must run first. It opens the
 * archive, caches its entry names for quick existence checks, and extracts the engine module into
 * the main folder. Page and archive access each take their own mutex. Addresses map to archive
 * names by cutting off base_url_ and turning '/' into '\'.
 */
#include "res/ResourceContext.h"

#include <algorithm>
#include <stdexcept>

#include "res/ArchiveLog.h"
#include "res/PageQueries.h"
#include "platform/Platform.h"
#include "support/Settings.h"

namespace kzu::res {
namespace {

struct ContentType {
  std::string_view suffix;
  std::string_view type;
};

// Tested in this order against the end of the address.
constexpr ContentType kContentTypes[] = {
    {".png", "image/png"},
    {".html", "text/html; charset=utf-8"},
    {".js", "application/javascript"},
    {".css", "text/css"},
};

// Archive names use backslashes, so every address or name is converted before a lookup.
std::string withBackslashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An entry name that may become a path below the main folder: relative, and
// no component may climb out of it.
bool safeRelativeName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    // Example: "html/a.png" passes, while "../x", "a//b", "a/./b" and "a/" are refused; "a/" fails
    // on its empty trailing part.
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string folderBaseUrl(const std::filesystem::path& folder) {
  std::string text = folder.generic_string();
  while (!text.empty() && text.front() == '/') text.erase(0, 1);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return "file:///" + text + "/";
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' not followed by two hex digits is copied as it is. Example: "a%20b" becomes "a b",
    // while "50%" stays unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

ResourceContext& ResourceContext::instance() {
  // Never destroyed: pages and engine callbacks may still reach it during exit.
  static ResourceContext* context =
      new ResourceContext(platform::mainFolder(), Settings::current().archive_key, Settings::current().engine_module);
  return *context;
}

ResourceContext::ResourceContext(std::filesystem::path mainFolder, std::string archiveKey, std::string engineModule)
    : main_folder_(std::move(mainFolder)),
      engine_module_(std::move(engineModule)),
      base_url_(folderBaseUrl(main_folder_)),
      archive_(std::move(archiveKey)) {}

void ResourceContext::prepare() {
  {
    std::lock_guard lock(archive_mutex_);
    // open throws on any failure, so names are cached only from an archive that opened.
    archive_.open(main_folder_ / "box.res", zlibInflate);
    entry_names_ = archive_.list_names();
    entry_set_ = {entry_names_.begin(), entry_names_.end()};
  }
  // This runs after the lock is released, because extract_file takes the archive lock itself. A
  // missing or damaged module entry throws from the archive read instead of returning false.
  if (!engine_module_.empty() && !extract_file(engine_module_))
    throw std::runtime_error("释放文件失败: " + engine_module_);
}

void ResourceContext::put_page(std::string name, std::string html) {
  name = withBackslashes(name);
  std::lock_guard lock(pages_mutex_);
  // This is a linear search; an existing page of the same name is replaced, not duplicated.
  for (auto& [pageName, pageHtml] : pages_) {
    if (pageName == name) {
      pageHtml = std::move(html);
      return;
    }
  }
  pages_.emplace_back(std::move(name), std::move(html));
}

bool ResourceContext::remove_page(std::string name) {
  name = withBackslashes(name);
  std::lock_guard lock(pages_mutex_);
  auto it = std::find_if(pages_.begin(), pages_.end(), [&](const auto& page) { return page.first == name; });
  if (it == pages_.end()) return false;
  pages_.erase(it);
  return true;
}

std::size_t ResourceContext::generated_page_count() const {
  std::lock_guard lock(pages_mutex_);
  return pages_.size();
}

std::string ResourceContext::page_text(std::string_view url) {
  if (url.size() < base_url_.size())
    throw std::out_of_range("page address shorter than the base address: " + std::string(url));
  // The first base_url_.size() characters are dropped as the base.
  std::string name = withBackslashes(url.substr(base_url_.size()));
  // A name not in the cached set returns empty text without touching the archive.
  if (!entry_set_.count(name)) return {};
  try {
    return archive_text(name);
  } catch (const std::exception&) {
    return {};  // logged by the archive
  }
}

bool ResourceContext::extract_file(std::string_view name) {
  if (!safeRelativeName(name)) {
    archive_log::error("拒绝释放文件: " + std::string(name));
    return false;
  }
  std::string relative(name);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const std::filesystem::path target = main_folder_ / relative;
  std::error_code ec;
  // An existing file is kept as it is and is not compared with the archive.
  if (std::filesystem::exists(target, ec)) return true;

  Bytes data;
  {
    std::lock_guard lock(archive_mutex_);
    data = archive_.read(withBackslashes(name));
  }
  std::filesystem::create_directories(target.parent_path(), ec);
  std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  // The file is written with mode 0755, unlike box.res, which uses 0644.
  if (!platform::writeFileAtomic(target, bytes, 0755)) {
    archive_log::error("写入文件失败: " + target.string());
    return false;
  }
  return true;
}

bool ResourceContext::resource_hook(std::string_view url, ResourceResponder& responder) {
  const ContentType* row = nullptr;
  // The suffix is matched on the raw address before decoding, so an address with a query or
  // fragment after the suffix is not served.
  for (const ContentType& candidate : kContentTypes) {
    if (url.ends_with(candidate.suffix)) {
      row = &candidate;
      break;
    }
  }
  if (!row) return false;

  const std::string decoded = percentDecode(url);
  const std::size_t at = decoded.find(base_url_);
  if (at == std::string::npos) return false;
  const std::string name = withBackslashes(std::string_view(decoded).substr(at + base_url_.size()));

  std::string body;
  // In-memory pages are checked only for .html addresses and come first, then the query script,
  // then box.res.
  bool found = row->suffix == ".html" && generated_page(name, body);
  if (!found && name == kQueryScriptName) {
    body = pageQueryScript();
    found = true;
  }
  if (!found) {
    if (!entry_set_.count(name)) return false;
    try {
      body = archive_text(name);
    } catch (const std::exception&) {
      return false;  // logged by the archive; the engine shows its own miss
    }
  }
  responder.set_header("Content-Type", row->type);
  // The length counts the bytes of body, which holds binary data for .png.
  responder.set_header("Content-Length", std::to_string(body.size()));
  responder.set_data(body.data(), body.size());
  return true;
}

std::string ResourceContext::archive_text(const std::string& name) {
  std::lock_guard lock(archive_mutex_);
  Bytes data = archive_.read(name);
  return std::string(data.begin(), data.end());
}

bool ResourceContext::generated_page(const std::string& name, std::string& html) {
  std::lock_guard lock(pages_mutex_);
  for (const auto& [pageName, pageHtml] : pages_) {
    // A page stored with empty HTML counts as absent, so the lookup falls through to the query
    // script or the archive.
    if (pageName == name && !pageHtml.empty()) {
      html = pageHtml;
      return true;
    }
  }
  return false;
}

}  // namespace kzu::res
