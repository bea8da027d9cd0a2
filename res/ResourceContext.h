// The process-wide resource state: the open box.res, the base address of the
// main folder, and the pages generated at run time. Answers the web view's
// loads of "file:///<main folder>/..." addresses from memory.
//
// Threads: prepare, page_text, extract_file and resource_hook run on the UI
// thread; put_page and remove_page may be called from any thread (the generated pages are
// locked). Archive reads are serialised by their own lock.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "res/ResourceArchive.h"
#include "res/ResourceResponder.h"

namespace kzu::res {

class ResourceContext {
 public:
  // The process's context: main folder and settings of this process. Created on
  // first use, lives until exit.
  static ResourceContext& instance();

  // A context over another main folder (tests, tools).
  ResourceContext(std::filesystem::path mainFolder, std::string archiveKey, std::string engineModule);
  ResourceContext(const ResourceContext&) = delete;
  ResourceContext& operator=(const ResourceContext&) = delete;

  // Opens <main folder>/box.res, lists its names and extracts the engine module
  // (setting engine_module) into the main folder when missing. Throws
  // std::runtime_error when the archive cannot be opened or the module cannot
  // be read from it or written.
  void prepare();

  // Registers or replaces a generated page. "/" in the name become "\", so
  // "html/server_list/x.html" and "html\server_list\x.html" are the same page.
  void put_page(std::string name, std::string html);
  // Lets a generated page go (false when there was none of that name).
  bool remove_page(std::string name);
  std::size_t generated_page_count() const;

  // The archive entry that a page address names (the text after the base URL,
  // "/" turned into "\"); empty when unknown or unreadable. Generated pages are
  // not consulted. Throws std::out_of_range when url is shorter than base_url().
  std::string page_text(std::string_view url);

  // Writes archive entry `name` to <main folder>/<name> when no file is there
  // (true when the file exists afterwards). False when the file could not be
  // written or the name is absolute or has "." or ".." components; throws
  // std::runtime_error when the entry cannot be read.
  bool extract_file(std::string_view name);

  // The engine's load-URL-begin hook. Answers a ".png", ".html", ".js" or ".css"
  // address below base_url() through the responder (Content-Type,
  // Content-Length, body) from a generated page, the query-code script
  // (kQueryScriptName, made from the box's own table) or the archive. Returns whether
  // it answered; the engine callback itself always returns FALSE (a request is
  // never cancelled, and an unanswered one goes on to the engine's own loading).
  bool resource_hook(std::string_view url, ResourceResponder& responder);

  // "file:///" + main folder + "/", e.g. "file:///home/u/.local/share/kzu游戏盒子/".
  const std::string& base_url() const { return base_url_; }
  const std::filesystem::path& main_folder() const { return main_folder_; }
  // Archive names as listed at prepare (backslash separators).
  const std::vector<std::string>& entry_names() const { return entry_names_; }

 private:
  std::string archive_text(const std::string& name);
  bool generated_page(const std::string& name, std::string& html);

  std::filesystem::path main_folder_;
  std::string engine_module_;
  std::string base_url_;
  std::mutex archive_mutex_;
  ResourceArchive archive_;
  std::vector<std::string> entry_names_;
  std::unordered_set<std::string> entry_set_;
  mutable std::mutex pages_mutex_;
  std::vector<std::pair<std::string, std::string>> pages_;
};

// "file:///" + folder (without its leading "/") + "/".
std::string folderBaseUrl(const std::filesystem::path& folder);

// Percent-decoding: "%" and two hexadecimal digits become that byte.
std::string percentDecode(std::string_view text);

}  // namespace kzu::res
