// Engine start, the UI thread's loop, posting onto it, and the window
// operations that Windows did with window handles.
#include <cairo.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/Platform.h"
#include "ui/engine/ViewEngine.h"

namespace kzu::view {
namespace {

// Work waiting for the UI thread. Each item is remembered until GLib lets go of
// it, so that what is still waiting when the message loop ends can be dropped
// and freed there instead of lingering (and leaking) in the default context.
struct Pending {
  GSourceFunc run;
  gpointer data;
  GDestroyNotify release;
  GSource* source = nullptr;
};

std::mutex& pendingLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_set<Pending*>& pendingItems() {
  static std::unordered_set<Pending*> items;
  return items;
}

gboolean runPending(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  return pending->run(pending->data);
}

// GLib calls this once the source is gone, whether it ran or not.
void releasePending(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  {
    std::lock_guard<std::mutex> lock(pendingLock());
    pendingItems().erase(pending);
  }
  if (pending->release != nullptr) pending->release(pending->data);
  delete pending;
}

// Any thread. delayMs < 0: as soon as the loop is idle.
void postToLoop(GSourceFunc run, gpointer data, GDestroyNotify release, int64_t delayMs) {
  auto* pending = new Pending{run, data, release};
  GSource* source = nullptr;
  if (delayMs < 0) {
    source = g_idle_source_new();
  } else {
    source = g_timeout_source_new(delayMs > G_MAXUINT ? G_MAXUINT : static_cast<guint>(delayMs));
  }
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runPending, pending, releasePending);
  {
    // Attached and listed together: the UI thread never sees one without the other.
    std::lock_guard<std::mutex> lock(pendingLock());
    pending->source = source;
    pendingItems().insert(pending);
    g_source_attach(source, nullptr);
  }
  g_source_unref(source);
}

// UI thread, after the outermost loop returned.
void dropPending() {
  std::vector<GSource*> sources;
  {
    std::lock_guard<std::mutex> lock(pendingLock());
    for (Pending* pending : pendingItems()) sources.push_back(g_source_ref(pending->source));
  }
  for (GSource* source : sources) {
    g_source_destroy(source);
    g_source_unref(source);
  }
}

struct Posted {
  mbOnCallUiThread callback;
  void* param;
  KzuDestroyNotify destroy;
};

gboolean runPosted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  if (posted->callback != nullptr) posted->callback(0, posted->param);
  return G_SOURCE_REMOVE;
}

void releasePosted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  if (posted->destroy != nullptr) posted->destroy(posted->param);
  delete posted;
}

void post(mbOnCallUiThread callback, void* param, int64_t delayMs, KzuDestroyNotify destroy) {
  postToLoop(runPosted, new Posted{callback, param, destroy}, releasePosted, delayMs);
}

struct WindowMessage {
  KzuWindow window;
  unsigned msg;
  uint64_t wParam;
  int64_t lParam;
};

gboolean deliverMessage(gpointer data) {
  auto* message = static_cast<WindowMessage*>(data);
  // The window may have closed while the message waited.
  if (View* view = findViewByWindow(message->window)) {
    int64_t result = 0;
    bool taken = view->hook != nullptr &&
                 view->hook(message->window, view->hookParam, message->msg, message->wParam, message->lParam, &result);
    if (!taken && message->msg == KZU_WM_CLOSE) requestClose(*view);
  }
  return G_SOURCE_REMOVE;
}

void releaseMessage(gpointer data) { delete static_cast<WindowMessage*>(data); }

GtkWindow* asWindow(KzuWindow window) {
  View* view = findViewByWindow(window);
  return view != nullptr ? GTK_WINDOW(view->window) : nullptr;
}

struct Snapshot {
  std::string path;
  KzuSnapshotCallback callback;
  void* param;
};

void snapshotDone(GObject* source, GAsyncResult* result, gpointer data) {
  auto* snapshot = static_cast<Snapshot*>(data);
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  bool ok = surface != nullptr && cairo_surface_write_to_png(surface, snapshot->path.c_str()) == CAIRO_STATUS_SUCCESS;
  if (surface != nullptr) cairo_surface_destroy(surface);
  if (snapshot->callback != nullptr) snapshot->callback(snapshot->param, ok);
  delete snapshot;
}

std::string dataFolder;
std::string cacheFolder;

// A switch meant for the engine alone. Only set when the player has not set it;
// the names we set are listed for the process start, which keeps them out of
// the programs the box starts (a game client has no use for them).
void setEngineOnly(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return;
  setenv(name, value, 1);
  std::string listed = std::getenv(kzu::platform::kEngineOnlyEnvironment) != nullptr
                           ? std::getenv(kzu::platform::kEngineOnlyEnvironment)
                           : "";
  listed += (listed.empty() ? "" : ":") + std::string(name);
  setenv(kzu::platform::kEngineOnlyEnvironment, listed.c_str(), 1);
}

// X11 startup ids may end in "_TIME<user time>": the time of the click that
// asked, which lets the window manager grant focus.
guint32 startupTime(const char* token) {
  const char* mark = std::strstr(token, "_TIME");
  return mark != nullptr ? static_cast<guint32>(std::strtoul(mark + 5, nullptr, 10)) : GDK_CURRENT_TIME;
}

}  // namespace

void presentWindow(GtkWindow* window, const char* token) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkDisplay* display = gtk_widget_get_display(widget);
  gtk_widget_show(widget);
  gtk_window_deiconify(window);
#ifdef GDK_WINDOWING_WAYLAND
  // GTK's own request on Wayland carries no input the compositor knows of and
  // is turned down; ours carries the token we were given.
  if (GDK_IS_WAYLAND_DISPLAY(display) && activateOnWayland(window, token)) return;
#endif
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display) && token != nullptr && *token != '\0') {
    gdk_x11_display_set_startup_notification_id(display, token);
    time = startupTime(token);
  }
#endif
  gtk_window_present_with_time(window, time);
}

void setDataFolders(const std::string& dataDirectory, const std::string& cacheDirectory) {
  dataFolder = dataDirectory;
  cacheFolder = cacheDirectory;
}

WebKitWebContext* webContext() {
  static WebKitWebContext* context = [] {
    // Never the default context: it keeps its data under the user's own
    // ~/.cache and ~/.local/share, outside the box's main folder.
    WebKitWebsiteDataManager* manager =
        dataFolder.empty() || cacheFolder.empty()
            ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new("base-data-directory", dataFolder.c_str(), "base-cache-directory",
                                              cacheFolder.c_str(), nullptr);
    WebKitWebContext* made = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return made;
  }();
  return context;
}

}  // namespace kzu::view

using namespace kzu::view;

KZU_EXPORT mbBool mbInit(const void* settings) {
  static bool ready = false;
  if (ready) return 1;
  if (const auto* given = static_cast<const KzuViewSettings*>(settings)) {
    setDataFolders(given->dataDirectory != nullptr ? given->dataDirectory : "",
                   given->cacheDirectory != nullptr ? given->cacheDirectory : "");
  }
  // Off-screen displays (Xvfb) have no GPU; software drawing is the safe choice.
  if (std::getenv("KZU_VIEW_GPU") == nullptr) {
    setEngineOnly("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    setEngineOnly("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  }
  // Docks and task switchers match windows to the menu entry by this id (the
  // Wayland app id, the X11 class); without it they show a generic icon.
  g_set_prgname(kzu::platform::kAppId);
  ready = gtk_init_check(nullptr, nullptr);
  // GTK derives a capitalised class from the name while it starts; the id is
  // matched exactly, so the class is set once GTK runs.
  if (ready) gdk_set_program_class(kzu::platform::kAppId);
  // The pages are dark: what GTK draws for them (the pop-up list of a
  // <select>, dialogs) takes the theme's dark variant instead of white.
  if (ready) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  return ready ? 1 : 0;
}

KZU_EXPORT int mbRunMessageLoop(void) {
  gtk_main();
  // Nobody runs what still waits once the last loop is over.
  if (gtk_main_level() == 0) dropPending();
  return 0;
}

KZU_EXPORT void mbExitMessageLoop(void) {
  if (gtk_main_level() > 0) gtk_main_quit();
}

KZU_EXPORT void mbPostToUiThread(mbOnCallUiThread callback, void* param) {
  if (callback != nullptr) post(callback, param, -1, nullptr);
}

KZU_EXPORT void mbPostToUiThreadDelay(mbOnCallUiThread callback, void* param, int64_t delayMs) {
  if (callback != nullptr) post(callback, param, delayMs < 0 ? 0 : delayMs, nullptr);
}

KZU_EXPORT void kzuPostToUiThreadFull(mbOnCallUiThread callback, void* param, int64_t delayMs,
                                      KzuDestroyNotify destroy) {
  // Even without a callback the parameter is freed on the UI thread, as promised.
  if (callback != nullptr || destroy != nullptr) post(callback, param, delayMs, destroy);
}

KZU_EXPORT mbBool kzuWindowGetRect(KzuWindow window, KzuRect* rect) {
  GtkWindow* gtkWindow = asWindow(window);
  if (gtkWindow == nullptr || rect == nullptr) return 0;
  gtk_window_get_position(gtkWindow, &rect->x, &rect->y);
  gtk_window_get_size(gtkWindow, &rect->width, &rect->height);
  return 1;
}

KZU_EXPORT void kzuWindowMove(KzuWindow window, int x, int y) {
  if (GtkWindow* gtkWindow = asWindow(window)) gtk_window_move(gtkWindow, x, y);
}

KZU_EXPORT void kzuWindowResize(KzuWindow window, int width, int height) {
  if (GtkWindow* gtkWindow = asWindow(window))
    gtk_window_resize(gtkWindow, width > 0 ? width : 1, height > 0 ? height : 1);
}

KZU_EXPORT void kzuScreenSize(int* width, int* height) {
  GdkRectangle area = {0, 0, 0, 0};
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &area);
  if (width != nullptr) *width = area.width;
  if (height != nullptr) *height = area.height;
}

KZU_EXPORT void kzuWindowSetOwner(KzuWindow window, KzuWindow owner) {
  GtkWindow* gtkWindow = asWindow(window);
  if (gtkWindow == nullptr) return;
  GtkWindow* ownerWindow = owner != nullptr ? asWindow(owner) : nullptr;
  // A dialog of its owner: desktops keep it above the owner and place it on
  // it (a Wayland window cannot place itself). The type is read when a window
  // is mapped, so a shown window is mapped again to become a dialog.
  const GdkWindowTypeHint hint = ownerWindow != nullptr ? GDK_WINDOW_TYPE_HINT_DIALOG : GDK_WINDOW_TYPE_HINT_NORMAL;
  GtkWidget* widget = GTK_WIDGET(gtkWindow);
  const bool remap =
      ownerWindow != nullptr && gtk_widget_get_mapped(widget) && gtk_window_get_type_hint(gtkWindow) != hint;
  if (remap) gtk_widget_hide(widget);
  gtk_window_set_type_hint(gtkWindow, hint);
  gtk_window_set_transient_for(gtkWindow, ownerWindow);
  // Modal on Wayland, where it tells the compositor to keep the dialog with its
  // owner. X11 window managers keep a transient dialog above its owner anyway,
  // and with the modal hint some (openbox) turn a close of the owner onto the
  // dialog: closing the main window must end the box however it is done. The
  // owner takes no input meanwhile either way (kzuWindowEnable).
  gtk_window_set_modal(gtkWindow, ownerWindow != nullptr && GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget)));
  if (remap) gtk_widget_show(widget);
}

KZU_EXPORT void kzuWindowEnable(KzuWindow window, mbBool enable) {
  GtkWindow* gtkWindow = asWindow(window);
  if (gtkWindow == nullptr) return;
  gtk_widget_set_sensitive(GTK_WIDGET(gtkWindow), enable != 0);
  // An insensitive window lets go of its focus widget: without this the keys
  // of a window given back its input after a dialog would go nowhere.
  if (enable != 0 && gtk_window_get_focus(gtkWindow) == nullptr) {
    if (View* view = findViewByWindow(window); view != nullptr && view->web != nullptr)
      gtk_widget_grab_focus(GTK_WIDGET(view->web));
  }
}

KZU_EXPORT mbBool kzuWindowIsEnabled(KzuWindow window) {
  GtkWindow* gtkWindow = asWindow(window);
  return gtkWindow != nullptr && gtk_widget_get_sensitive(GTK_WIDGET(gtkWindow)) ? 1 : 0;
}

KZU_EXPORT void kzuWindowPresent(KzuWindow window, const char* token) {
  if (GtkWindow* gtkWindow = asWindow(window)) presentWindow(gtkWindow, token);
}

KZU_EXPORT void kzuWindowMinimize(KzuWindow window) {
  if (GtkWindow* gtkWindow = asWindow(window)) gtk_window_iconify(gtkWindow);
}

KZU_EXPORT void kzuWindowPostMessage(KzuWindow window, unsigned msg, uint64_t wParam, int64_t lParam) {
  if (window == nullptr) return;
  postToLoop(deliverMessage, new WindowMessage{window, msg, wParam, lParam}, releaseMessage, -1);
}

KZU_EXPORT void kzuWindowSetMessageHook(KzuWindow window, KzuWindowMessageHook hook, void* param) {
  if (View* view = findViewByWindow(window)) {
    view->hook = hook;
    view->hookParam = param;
  }
}

KZU_EXPORT mbBool kzuWindowSetIconPng(KzuWindow window, const void* png, size_t size) {
  GtkWindow* gtkWindow = asWindow(window);
  if (gtkWindow == nullptr || png == nullptr || size == 0) return 0;
  GInputStream* stream = g_memory_input_stream_new_from_data(png, static_cast<gssize>(size), nullptr);
  GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  if (icon == nullptr) return 0;
  gtk_window_set_icon(gtkWindow, icon);
  g_object_unref(icon);
  return 1;
}

KZU_EXPORT void kzuSnapshotPng(mbWebView id, const char* path, KzuSnapshotCallback callback, void* param) {
  View* view = findView(id);
  if (view == nullptr || path == nullptr) {
    if (callback != nullptr) callback(param, 0);
    return;
  }
  webkit_web_view_get_snapshot(view->web, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               snapshotDone, new Snapshot{path, callback, param});
}

KZU_EXPORT void kzuWindowSetMinSize(KzuWindow window, int width, int height) {
  GtkWindow* gtkWindow = asWindow(window);
  if (gtkWindow == nullptr) return;
  GdkGeometry hints{};
  hints.min_width = width > 0 ? width : 1;
  hints.min_height = height > 0 ? height : 1;
  gtk_window_set_geometry_hints(gtkWindow, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

KZU_EXPORT mbBool kzuSetClipboardText(const char* text) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || text == nullptr) return 0;
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text, -1);
  // Kept by a clipboard manager, where there is one, after the box has ended.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return 1;
}

KZU_EXPORT void kzuShowWarning(const char* title, const char* text) {
  if (gdk_display_get_default() == nullptr) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                             text != nullptr ? text : "");
  gtk_window_set_title(GTK_WINDOW(dialog), title != nullptr ? title : "Warning");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}
