// The layer check: reads every source file of the program's folders, finds
// what each #include names and reports the includes that point the wrong way.
//
// The layers, lowest first; a folder may include only from its own layer's
// folders or from lower layers:
//   platform → support → net, download, res → game, account, lib → ui → app → main
// net, download and res stand side by side and may not use each other; the
// folders of the game layer may use each other, but never both ways (that
// would be a cycle between two libraries). Nothing of the program includes
// from tests/, tools/, bench/ or fuzz/.
//
// An include is found the way the compiler finds it: beside the including
// file, then from the repository root; a bare name that is neither is matched
// against the end of every header path in the tree (the form of the tree
// before every include was written from the root).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kzu::layers {

struct Include {
  std::string file;  // including file, relative to the root ("ui/pages/BoxMain.cpp")
  int line = 0;
  std::string spelled;  // as written between the quotes or brackets
  std::string target;   // the file it names, relative to the root; empty when not ours
  bool bracketed = false;
};

struct Finding {
  std::string text;  // one line: where, what, why
};

struct Options {
  // Every include of another folder's file must be written from the root
  // ("net/EventLoop.h"); a bare name may name only a file beside the includer.
  bool requireQualified = false;
};

struct Report {
  std::size_t files = 0;
  std::size_t includes = 0;  // includes of our own files
  std::vector<Finding> findings;
};

// The folder's layer (0 = platform), or -1 for a folder outside the layers.
int layerOf(const std::string& topFolder);

// Reads the tree under `root` and checks it.
Report checkTree(const std::filesystem::path& root, const Options& options = {});

}  // namespace kzu::layers
