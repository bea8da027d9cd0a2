// How long the web engine takes to show a server list page: from the start of
// the load until the whole list is drawn (the page reports it), and the
// longest the page was held between two frames meanwhile (what a player feels
// as a frozen window); medians of several rounds, in one web view under Xvfb.
//
//   bench_list_draw [ROUNDS] [WHOLE_GROUPS]     (defaults 5 and 0)
//
// Peers measured in the same run: a small list (20 groups); the longest list
// the byte cap lets in (one-zone groups up to 1 MiB) as the box draws it (up to
// kMaxDrawnGroups / kMaxDrawnServers, in pieces, one per frame); the same
// groups drawn in one piece with the document. WHOLE_GROUPS > 0 adds that many
// groups drawn whole in one piece, as before the draw cap (tens of seconds
// for tens of thousands).
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/catalogue/ServerListPage.h"
#include "game/catalogue/ServerListParser.h"
#include "tests/ui/XvfbDisplay.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
  GMainLoop* loop = nullptr;
  bool done = false;
  double longestHoldMs = 0;
};

void onReady(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  run->done = true;
  run->longestHoldMs = jsc_value_to_double(webkit_javascript_result_get_js_value(result));
  g_main_loop_quit(run->loop);
}

gboolean onTimeout(gpointer data) {
  g_main_loop_quit(static_cast<Run*>(data)->loop);
  return G_SOURCE_REMOVE;
}

std::string listText(std::size_t maxBytes, std::size_t maxGroups) {
  std::string text = "[server]\n";
  for (std::size_t g = 0; g < maxGroups; ++g) {
    const std::string line = "70=G" + std::to_string(g) + "|S|x|127.0.0.1|7000|1\n";
    if (text.size() + line.size() > maxBytes) break;
    text += line;
  }
  return text;
}

struct Shown {
  double ms = -1;           // load start to the whole list drawn; negative on time-out
  double longestHold = -1;  // the longest gap between two frames meanwhile
};

Shown showOnce(WebKitWebView* view, Run& run, const std::string& uri) {
  run.done = false;
  const auto start = Clock::now();
  webkit_web_view_load_uri(view, uri.c_str());
  const guint timer = g_timeout_add_seconds(300, onTimeout, &run);
  g_main_loop_run(run.loop);
  if (!run.done) return {};
  g_source_remove(timer);
  return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), run.longestHoldMs};
}

// Frame after frame until the pieces drawn later are all in, then the report
// with the longest gap between two frames.
constexpr const char* kProbe =
    "(function () { let last = performance.now(), longest = 0;"
    " function frame() { const now = performance.now(); longest = Math.max(longest, now - last); last = now;"
    "  const left = typeof kzuMoreGroups !== 'undefined' && kzuMoreGroups.some(function (p) { return p !== null; });"
    "  if (left) { requestAnimationFrame(frame); return; }"
    "  setTimeout(function () { window.webkit.messageHandlers.ready.postMessage(longest); }, 0); }"
    " document.body.offsetHeight; requestAnimationFrame(frame); })();";

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::size_t whole = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 0;

  kzu::ui::test::XvfbDisplay display;
  if (!display.ok()) {
    std::fprintf(stderr, "bench_list_draw: Xvfb did not start\n");
    return 1;
  }
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);

  const fs::path work = fs::temp_directory_path() / ("kzu-bench-list-" + std::to_string(::getpid()));
  fs::create_directories(work);
  struct Page {
    std::string name;
    fs::path file;
  };
  std::vector<Page> pages;
  auto add = [&](const std::string& name, const std::string& html) {
    const fs::path file = work / (std::to_string(pages.size()) + ".html");
    std::ofstream(file, std::ios::binary) << html;
    pages.push_back({name, file});
  };
  using namespace kzu::game;
  const std::string longest = listText(kMaxServerListBytes, SIZE_MAX);
  const ServerListPage longestPage = RenderServerListPage(longest, false);
  add("small list, 20 groups", RenderServerListPage(listText(SIZE_MAX, 20), false).html);
  add("longest list under the byte cap (" + std::to_string(longestPage.groups.size()) + " groups, " +
          std::to_string(longest.size()) + " bytes) as the box draws it",
      longestPage.html);
  const std::vector<STServerGroup> capped(longestPage.groups.begin(),
                                          longestPage.groups.begin() + static_cast<std::ptrdiff_t>(kMaxDrawnGroups));
  add("the same " + std::to_string(capped.size()) + " groups drawn in one piece",
      BuildServerListDocument(BuildServerGroupsMarkup(capped), ""));
  if (whole > 0) {
    const auto groups = ParseServerListChecked(listText(SIZE_MAX, whole), nullptr, nullptr);
    add(std::to_string(groups.size()) + " groups drawn whole in one piece",
        BuildServerListDocument(BuildServerGroupsMarkup(groups), ""));
  }

  Run run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  g_signal_connect(content, "script-message-received::ready", G_CALLBACK(onReady), &run);
  WebKitUserScript* script = webkit_user_script_new(kProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 560);  // the list column of the main page
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  showOnce(WEBKIT_WEB_VIEW(view), run, "file://" + pages[0].file.string());  // warm-up

  std::vector<Shown> medians;
  for (const Page& page : pages) {
    std::vector<double> times, held;
    for (int r = 0; r < rounds; ++r) {
      const Shown shown = showOnce(WEBKIT_WEB_VIEW(view), run, "file://" + page.file.string());
      times.push_back(shown.ms);
      held.push_back(shown.longestHold);
    }
    std::sort(times.begin(), times.end());
    std::sort(held.begin(), held.end());
    medians.push_back({times[times.size() / 2], held[held.size() / 2]});
  }
  std::printf(
      "server list pages: time until the whole list is drawn, and the longest the page was held\n"
      "between two frames meanwhile (median of %d; ratios to the small list)\n",
      rounds);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::printf("  %-82s %8.1f ms (x%6.2f)   held %7.1f ms (x%6.2f)\n", pages[i].name.c_str(), medians[i].ms,
                medians[0].ms > 0 ? medians[i].ms / medians[0].ms : 0.0, medians[i].longestHold,
                medians[0].longestHold > 0 ? medians[i].longestHold / medians[0].longestHold : 0.0);
  }
  gtk_widget_destroy(window);
  fs::remove_all(work);
  return 0;
}
