// kzu-layercheck: fails on an include that points up the program's layers or
// sideways between net, download and res (see LayerCheck.h for the rules).
#include <cstring>
#include <iostream>

#include "tools/kzu-layercheck/LayerCheck.h"

int main(int argc, char** argv) {
  kzu::layers::Options options;
  const char* root = nullptr;
  // An argument starting with '-' other than --require-qualified, or a second root, clears root
  // and stops parsing, so usage is printed and the exit status is 2.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--require-qualified") == 0) {
      options.requireQualified = true;
    } else if (argv[i][0] != '-' && root == nullptr) {
      root = argv[i];
    } else {
      root = nullptr;
      break;
    }
  }
  if (root == nullptr) {
    std::cerr << "usage: kzu-layercheck [--require-qualified] SOURCE_ROOT\n"
                 "  Checks that every include of the program's folders points down the layers:\n"
                 "  platform -> support -> net, download, res -> game, account, lib -> ui -> app -> main\n"
                 "  --require-qualified  includes of another folder's files must be written from the root\n";
    return 2;
  }
  const kzu::layers::Report report = kzu::layers::checkTree(root, options);
  // Findings go to standard output one per line, before the summary.
  for (const kzu::layers::Finding& finding : report.findings) std::cout << finding.text << "\n";
  std::cout << "layer check: " << report.files << " files, " << report.includes << " includes of our own files, "
            << report.findings.size() << " wrong" << std::endl;
  // With no files in layered folders, usually a wrong root, the exit is 2 after the summary;
  // otherwise 1 when any finding was printed, 0 when none.
  if (report.files == 0) {
    std::cerr << "kzu-layercheck: no source files of the program under " << root << "\n";
    return 2;
  }
  return report.findings.empty() ? 0 : 1;
}
