/*
 * Walks the tree under a root, keeping source files outside build and hidden folders, and scans
 * each file's #include lines as plain text. Each include is resolved to a tree file (beside the
 * includer, then from the root, then by a unique path ending), and the layers of the two top
 * folders are compared through kLayers. Findings cover ambiguous bare names, unqualified includes
 * when requireQualified is set, includes into unlayered folders or higher layers, and any include
 * between two layer-2 folders. Other same-layer includes are collected per direction and reported
 * only when both directions exist.
 */
#include "tools/kzu-layercheck/LayerCheck.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <utility>

namespace kzu::layers {
namespace fs = std::filesystem;

namespace {

struct LayerRow {
  std::string_view folder;
  int layer;
};

// Maps a top folder to its layer; layerOf scans this table by exact name, so any folder not
// listed, such as tests or tools, gets -1.
constexpr std::array<LayerRow, 11> kLayers{{
    {"platform", 0},
    {"support", 1},
    {"net", 2},
    {"download", 2},
    {"res", 2},
    {"game", 3},
    {"account", 3},
    {"lib", 3},
    {"ui", 4},
    {"app", 5},
    {"main", 6},
}};

// The layer whose folders stand side by side without using each other.
constexpr int kSideBySideLayer = 2;

bool isSource(const fs::path& path) {
  static const std::set<std::string> kExtensions{".h", ".hpp", ".inl", ".ipp", ".c", ".cc", ".cpp"};
  return kExtensions.count(path.extension().string()) != 0;
}

// Build folders (any folder with a CMake cache) and hidden folders hold
// nothing of ours.
bool skipFolder(const fs::path& folder) {
  const std::string name = folder.filename().string();
  // Hidden folders start with a dot; an error while probing for CMakeCache.txt counts as no cache,
  // so that folder is still walked.
  if (name.empty() || name[0] == '.') return true;
  std::error_code ec;
  return fs::exists(folder / "CMakeCache.txt", ec);
}

// "ui/pages/BoxMain.cpp" gives "ui"; a file at the root gives "", which layerOf maps to -1, so
// root files are never checked and an include of one is reported as from the root folder.
std::string topFolder(const std::string& relative) {
  auto slash = relative.find('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::string parentOf(const std::string& relative) {
  auto slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// "ui/pages/../Foo.h" becomes "ui/Foo.h"; "." becomes empty so it never matches a file.
std::string normal(const std::string& relative) {
  std::string n = fs::path(relative).lexically_normal().generic_string();
  return n == "." ? std::string() : n;
}

struct Tree {
  std::set<std::string> files;                                 // every source file, relative to the root
  std::map<std::string, std::vector<std::string>> byFileName;  // "EventLoop.h" -> paths
};

Tree readTree(const fs::path& root) {
  Tree tree;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  // An iteration error ends the walk quietly with what was gathered so far; folders that cannot be
  // opened are passed over.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) {
      if (skipFolder(it->path())) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec) || !isSource(it->path())) continue;
    std::string relative = it->path().lexically_relative(root).generic_string();
    tree.files.insert(relative);
    tree.byFileName[it->path().filename().string()].push_back(relative);
  }
  return tree;
}

// The #include lines of a file: spelled name, bracketed or not, line number.
std::vector<Include> readIncludes(const fs::path& root, const std::string& relative) {
  std::vector<Include> includes;
  std::ifstream in(root / relative, std::ios::binary);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos || line[p] != '#') continue;
    p = line.find_first_not_of(" \t", p + 1);
    // Comparing seven characters also accepts "#include_next", but the next check then finds '_'
    // instead of a quote or bracket and drops the line; spaces between # and include are allowed.
    if (p == std::string::npos || line.compare(p, 7, "include") != 0) continue;
    p = line.find_first_not_of(" \t", p + 7);
    if (p == std::string::npos || (line[p] != '"' && line[p] != '<')) continue;
    const char close = line[p] == '"' ? '"' : '>';
    std::size_t end = line.find(close, p + 1);
    if (end == std::string::npos) continue;
    Include inc;
    inc.file = relative;
    inc.line = number;
    inc.spelled = line.substr(p + 1, end - p - 1);
    inc.bracketed = close == '>';
    includes.push_back(std::move(inc));
  }
  return includes;
}

// The file an include names, found as the compiler would; empty when it is
// not one of ours (a system or library header). Several candidates for a bare
// name are reported through `ambiguous`.
std::string resolve(const Tree& tree, const Include& inc, std::vector<std::string>* ambiguous) {
  // Only quoted includes look beside the includer first; bracketed ones start at the root.
  if (!inc.bracketed) {
    std::string beside = normal(parentOf(inc.file) + "/" + inc.spelled);
    if (tree.files.count(beside) != 0) return beside;
  }
  std::string fromRoot = normal(inc.spelled);
  if (tree.files.count(fromRoot) != 0) return fromRoot;
  auto named = tree.byFileName.find(fs::path(inc.spelled).filename().string());
  if (named == tree.byFileName.end()) return {};
  std::vector<std::string> candidates;
  for (const std::string& path : named->second) {
    // A bare or partial name matches a tree path that ends with it after a slash:
    // "pages/BoxMain.h" matches "ui/pages/BoxMain.h" but not "ui/xpages/BoxMain.h".
    if (path.size() > fromRoot.size() && path.compare(path.size() - fromRoot.size(), fromRoot.size(), fromRoot) == 0 &&
        path[path.size() - fromRoot.size() - 1] == '/') {
      candidates.push_back(path);
    }
  }
  // No match means the include is not ours; two or more are returned through ambiguous with an
  // empty result, so the caller never picks one.
  if (candidates.size() == 1) return candidates.front();
  if (candidates.size() > 1 && ambiguous != nullptr) *ambiguous = candidates;
  return {};
}

std::string where(const Include& inc) {
  const char open = inc.bracketed ? '<' : '"';
  const char close = inc.bracketed ? '>' : '"';
  std::string text = inc.file + ":" + std::to_string(inc.line) + ": #include " + open + inc.spelled + close;
  if (!inc.target.empty() && inc.target != inc.spelled) text += " (" + inc.target + ")";
  return text;
}

}  // namespace

int layerOf(const std::string& folder) {
  for (const LayerRow& row : kLayers) {
    if (row.folder == folder) return row.layer;
  }
  return -1;
}

Report checkTree(const fs::path& root, const Options& options) {
  Report report;
  const Tree tree = readTree(root);
  // Between folders of one layer: the first include seen each way.
  std::map<std::pair<std::string, std::string>, Include> sameLayer;

  // tree.files is an ordered set, so files, and with them the first include kept per folder pair,
  // follow path order.
  for (const std::string& file : tree.files) {
    const std::string from = topFolder(file);
    const int fromLayer = layerOf(from);
    // Files outside the layered folders are neither counted nor checked.
    if (fromLayer < 0) continue;
    ++report.files;
    for (Include inc : readIncludes(root, file)) {
      std::vector<std::string> ambiguous;
      inc.target = resolve(tree, inc, &ambiguous);
      // An ambiguous include is reported and not counted among the includes.
      if (!ambiguous.empty()) {
        std::string names;
        for (const std::string& a : ambiguous) names += (names.empty() ? "" : ", ") + a;
        report.findings.push_back({where(inc) + ": names more than one file (" + names + "); write it from the root"});
        continue;
      }
      if (inc.target.empty()) continue;
      ++report.includes;
      const std::string to = topFolder(inc.target);
      const bool beside = parentOf(inc.target) == parentOf(file);
      // With requireQualified, an include resolved into another directory must be spelled as its
      // full root path; "EventLoop.h" from ui/ resolving to net/EventLoop.h is reported.
      if (options.requireQualified && !beside && inc.spelled != inc.target) {
        report.findings.push_back({where(inc) + ": write it from the root as \"" + inc.target + "\""});
      }
      if (to == from) continue;
      const int toLayer = layerOf(to);
      if (toLayer < 0) {
        report.findings.push_back({where(inc) + ": " + from + " may not include from " +
                                   (to.empty() ? std::string("the root folder") : to + "/") +
                                   ", which is not part of the program's layers"});
      } else if (toLayer > fromLayer) {
        report.findings.push_back({where(inc) + ": " + from + " may not include from " + to + ", a higher layer"});
      } else if (toLayer == fromLayer && fromLayer == kSideBySideLayer) {
        report.findings.push_back({where(inc) + ": " + from + " may not include from " + to +
                                   "; net, download and res stand side by side and do not use each other"});
      } else if (toLayer == fromLayer) {
        // emplace keeps only the first include seen for each ordered folder pair.
        sameLayer.emplace(std::make_pair(from, to), inc);
      }
    }
  }

  for (const auto& [folders, inc] : sameLayer) {
    // With game→account and account→game both present, only the key (account, game) passes this
    // test, so the cycle is reported once, quoting the account include first.
    if (folders.first > folders.second) continue;  // each pair once
    auto back = sameLayer.find({folders.second, folders.first});
    if (back == sameLayer.end()) continue;
    report.findings.push_back({folders.first + " and " + folders.second + " include from each other: " + where(inc) +
                               " and " + where(back->second)});
  }
  return report;
}

}  // namespace kzu::layers
