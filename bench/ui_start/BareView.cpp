// The peer of the start-up benchmark: the plainest WebKitGTK program that
// shows the same page (from files on disk) in the same kind of window. It
// creates <marker> when the page posts "ready" and runs until killed. The
// optional script runs at the end of the top document (it posts "ready" with
// window.webkit.messageHandlers.ready.postMessage(1)); without one the page
// is ready at document end.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const char* marker = nullptr;

void onReady(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  if (FILE* f = std::fopen(marker, "w")) std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: bare_view PAGE_URI READY_MARKER [SCRIPT_FILE]\n");
    return 2;
  }
  marker = argv[2];
  std::string source = "window.webkit.messageHandlers.ready.postMessage(1);";
  if (argc == 4) {
    std::ifstream in(argv[3]);
    std::stringstream text;
    text << in.rdbuf();
    source = text.str();
  }
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 1260, 729);  // the main page's size
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  g_signal_connect(content, "script-message-received::ready", G_CALLBACK(onReady), nullptr);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
