// kzu-democlient: the game client of the demo world. The box starts it as it
// would start a real client; it records what it was started with and, when
// there is a display, shows it in a small window.
//
// A copy named "wine" stands in for Wine: the box runs Windows clients (.exe)
// as "wine CLIENT ARGS...", so that copy records ARGS for CLIENT, beside CLIENT.
//
//   KZU_DEMOCLIENT_ARGS     file for the command line (default: the client's
//                           path + ".args"); one argument per line, bytes
//                           as received, written whole or not at all. Each
//                           start also adds a line to that file + ".starts",
//                           so a test can count starts.
//   KZU_DEMOCLIENT_SECONDS  close the window after this many seconds; 0 closes
//                           at once (tests), unset keeps it until closed
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string ownPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("kzu-democlient");
}

bool writeWhole(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  return ok && std::rename(temp.c_str(), path.c_str()) == 0;
}

std::string currentFolder() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

}  // namespace

int main(int argc, char** argv) {
  std::string client = ownPath();
  int first = 1;
  const bool asWine = client.size() >= 5 && client.compare(client.size() - 5, 5, "/wine") == 0 && argc > 1;
  if (asWine) client = argv[first++];
  std::string lines;
  for (int i = first; i < argc; ++i) lines.append(argv[i]).push_back('\n');
  const char* named = std::getenv("KZU_DEMOCLIENT_ARGS");
  const std::string out = named != nullptr && *named != '\0' ? named : client + ".args";
  if (!writeWhole(out, lines)) std::fprintf(stderr, "kzu-democlient: cannot write %s\n", out.c_str());
  // One short append per start: starts that overlap do not lose each other's line.
  if (FILE* starts = std::fopen((out + ".starts").c_str(), "ab")) {
    std::fprintf(starts, "%d\n", static_cast<int>(getpid()));
    std::fclose(starts);
  }

  const char* seconds = std::getenv("KZU_DEMOCLIENT_SECONDS");
  const int closeAfter = seconds != nullptr ? std::atoi(seconds) : -1;
  if (closeAfter == 0 || !gtk_init_check(&argc, &argv)) return 0;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "kzu 演示游戏客户端");
  gtk_window_set_default_size(GTK_WINDOW(window), 520, 260);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // Markup-free text: arguments come from outside and are shown as they are.
  std::string text = std::string(asWine ? "游戏客户端已启动 (Wine 替身)" : "游戏客户端已启动") + "\n\n程序: " + client +
                     "\n目录: " + currentFolder() + "\n参数 (" + std::to_string(argc - first) + "):\n" + lines;
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_container_set_border_width(GTK_CONTAINER(window), 16);
  gtk_container_add(GTK_CONTAINER(window), label);
  gtk_widget_show_all(window);
  if (closeAfter > 0) {
    g_timeout_add_seconds(
        static_cast<guint>(closeAfter),
        [](gpointer w) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(w));
          return G_SOURCE_REMOVE;
        },
        window);
  }
  gtk_main();
  return 0;
}
