// kzu-listview: renders a server list text into the document the box shows, so
// a server operator can preview a list in any browser.
//
//   kzu-listview [--utf8] [--refresh] [--welcome] FILE
//
// FILE is GBK unless --utf8 is given. --refresh reads the list's [setup] refresh
// keys and adds the polling script. --welcome reads FILE as a setup text and
// renders its welcome list instead. The document goes to standard output;
// problems go to standard error.
#include "platform/Platform.h"
#include "game/catalogue/ServerListPage.h"
#include "game/catalogue/WebIni.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "usage: kzu-listview [--utf8] [--refresh] [--welcome] FILE\n"
    "  renders a server list text (GBK, or UTF-8 with --utf8) as the box's HTML page\n"
    "  --refresh  honour the list's [setup] 自动刷新/刷新速度 keys\n"
    "  --welcome  FILE is a setup text; render its welcome list\n";

struct Options {
  bool utf8 = false;
  bool refresh = false;
  bool welcome = false;
  std::string file;
};

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (arg == "--utf8") {
      options.utf8 = true;
    } else if (arg == "--refresh") {
      options.refresh = true;
    } else if (arg == "--welcome") {
      options.welcome = true;
    } else if (arg.starts_with("--") || !options.file.empty()) {
      std::cerr << "kzu-listview: unexpected argument '" << arg << "'\n";
      return false;
    } else {
      options.file = arg;
    }
  }
  if (options.file.empty()) std::cerr << "kzu-listview: no file given\n";
  return !options.file.empty();
}

int renderWelcome(const std::string& text, const Options& options) {
  kzu::game::web_ini setup;
  // The setup reader works on GBK, as the text comes from the game's server.
  if (!setup.parse(options.utf8 ? kzu::platform::utf8ToGbk(text) : text))
    std::cerr << "kzu-listview: the [setup] part of " << options.file << " could not be read\n";
  if (!setup.warning.empty()) std::cerr << setup.warning;
  std::string html = setup.welcome_page_html();
  if (html.empty()) {
    std::cerr << "kzu-listview: " << options.file << " has no welcome list before [setup]\n";
    return 1;
  }
  std::cout << html;
  return 0;
}

int renderList(const std::string& text, const Options& options) {
  kzu::game::ServerListPage page = options.utf8 ? kzu::game::RenderServerListPage(text, options.refresh)
                                                : kzu::game::RenderGbkServerListPage(text, options.refresh);
  if (!page.error.empty()) {
    std::cerr << "kzu-listview: " << options.file << ": " << page.error << '\n';
    return 1;
  }
  if (!page.warning.empty()) std::cerr << "kzu-listview: " << page.warning << '\n';
  if (page.groups.empty()) std::cerr << "kzu-listview: " << options.file << " lists no servers\n";
  std::cout << page.html;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::cerr << kUsage;
    return 2;
  }
  std::optional<std::string> text = kzu::platform::readFile(options.file);
  if (!text) {
    std::cerr << "kzu-listview: cannot read " << options.file << '\n';
    return 1;
  }
  int rc = options.welcome ? renderWelcome(*text, options) : renderList(*text, options);
  std::cout.flush();
  return std::cout ? rc : 1;
}
