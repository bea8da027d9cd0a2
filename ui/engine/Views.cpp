// Web views in their own undecorated top-level windows, and the exports that
// act on a view.
#include <memory>
#include <vector>

#include <gdk/gdkwayland.h>

#include "ui/engine/ViewEngine.h"

namespace kzu::view {
namespace {

std::map<mbWebView, std::unique_ptr<View>>& views() {
  static std::map<mbWebView, std::unique_ptr<View>> all;
  return all;
}
mbWebView nextId = 1;

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* view = findView(static_cast<mbWebView>(GPOINTER_TO_INT(data)));
  if (view != nullptr) requestClose(*view);
  return TRUE;  // requestClose destroys the window itself when the box agrees
}

// Our own destroyView marks the view closing first; any other destroy came from
// outside (another client destroyed the X window, a window manager went away).
// The box hears of it as of a close it cannot refuse, so it ends as after its
// own close button instead of running on without a window.
void onWindowDestroy(GtkWidget*, gpointer data) {
  View* view = findView(static_cast<mbWebView>(GPOINTER_TO_INT(data)));
  if (view == nullptr) return;
  view->destroyedOutside = true;
  if (view->onClose != nullptr) view->onClose(view->id, view->closeParam, nullptr);
  // The close callback may have let the view go already.
  if (View* still = findView(view->id)) destroyView(*still);
}

gboolean onScriptDialog(WebKitWebView* web, WebKitScriptDialog* dialog, gpointer) {
  View* view = findView(web);
  if (view == nullptr) return FALSE;
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_ALERT) {
    // The bridge carries every alert of a page with its frame's address; one
    // that comes this way went around it, and nobody can say which frame sent
    // it, so it never counts as the box's own page.
    deliverAlert(*view, webkit_script_dialog_get_message(dialog), false);
    return TRUE;  // the page's alert is a command to the box, never a dialog
  }
  return FALSE;
}

// A page wants a new window: the box decides (it opens http links in the
// system browser); no new web view is ever made here. Only a user's click may
// ask: scripts cannot open windows on their own.
GtkWidget* onCreate(WebKitWebView* web, WebKitNavigationAction* action, gpointer) {
  if (!webkit_navigation_action_is_user_gesture(action)) return nullptr;
  View* view = findView(web);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (view != nullptr && view->onCreateView != nullptr && uri != nullptr) {
    view->onCreateView(view->id, view->createViewParam, 0, fromLocalScheme(uri).c_str(), nullptr);
  }
  return nullptr;
}

// Navigations to file:/// addresses go through the local scheme so the box's
// hook sees them.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri != nullptr && g_str_has_prefix(uri, "file:")) {
    webkit_uri_request_set_uri(request, toLocalScheme(uri).c_str());
  }
  return FALSE;
}

// With the engine's compositing off, a change of the output's scale (a move to
// another monitor, the display settings) can leave the window blank but for
// a strip until the pointer passes over it: the page's drawing at the old
// scale is thrown away and only what changes is drawn again. A new size makes
// the engine draw the whole page, so the view is given a size one pixel
// smaller and its own size back, a few times while the new scale settles.
gboolean redrawPage(gpointer data) {
  if (View* view = findView(static_cast<mbWebView>(GPOINTER_TO_INT(data)))) {
    GtkWidget* web = GTK_WIDGET(view->web);
    GtkAllocation area;
    gtk_widget_get_allocation(web, &area);
    if (area.height > 1) {
      GtkAllocation smaller = area;
      smaller.height -= 1;
      gtk_widget_size_allocate(web, &smaller);
      gtk_widget_size_allocate(web, &area);
    }
    gtk_widget_queue_draw(view->window);
  }
  return G_SOURCE_REMOVE;
}

void onScaleChanged(GtkWidget*, GParamSpec*, gpointer data) {
  for (guint delayMs : {50u, 250u, 600u, 1200u, 2500u}) g_timeout_add(delayMs, redrawPage, data);
}

// A page of the box names its own window (its <title>); a remote page shown
// in a view never does, so it cannot pose as one of the box's windows.
void onTitleChanged(WebKitWebView* web, GParamSpec*, gpointer) {
  View* view = findView(web);
  const char* title = webkit_web_view_get_title(web);
  const char* uri = webkit_web_view_get_uri(web);
  if (view == nullptr || title == nullptr || *title == '\0' || uri == nullptr || !isLocalAddress(uri)) return;
  gtk_window_set_title(GTK_WINDOW(view->window), title);
}

// The modal dialog a window waits for: the newest shown one that is transient
// for it.
View* modalChildOf(GtkWidget* owner) {
  View* found = nullptr;
  for (auto& [id, view] : views()) {
    GtkWindow* child = GTK_WINDOW(view->window);
    if (!view->closing && gtk_window_get_transient_for(child) == GTK_WINDOW(owner) && gtk_window_get_modal(child) &&
        gtk_widget_get_visible(view->window))
      found = view.get();
  }
  return found;
}

// A Wayland compositor may let a window that waits for a modal dialog be
// raised over it (tiling compositors do; sway does with floating windows): it
// then sits on top, takes no input and looks frozen. The dialog comes forward
// again at once. An activated window may still be left under others there,
// while a window mapped anew goes on top, so the dialog is mapped again.
// (X11 window managers keep a transient dialog above its owner themselves,
// and their close of the owner must still reach it.)
void raiseModalChildSoon(GtkWidget* owner) {
  View* child = modalChildOf(owner);
  if (child == nullptr) return;
  g_idle_add(
      [](gpointer data) -> gboolean {
        View* still = findView(static_cast<mbWebView>(GPOINTER_TO_INT(data)));
        if (still == nullptr) return G_SOURCE_REMOVE;
        gtk_widget_hide(still->window);
        gtk_widget_show(still->window);
        presentWindow(GTK_WINDOW(still->window), nullptr);
        return G_SOURCE_REMOVE;
      },
      GINT_TO_POINTER(child->id));
}

// Wayland tells activation through the window state.
gboolean onWindowState(GtkWidget* window, GdkEventWindowState* event, gpointer) {
  if ((event->changed_mask & GDK_WINDOW_STATE_FOCUSED) != 0 &&
      (event->new_window_state & GDK_WINDOW_STATE_FOCUSED) != 0 &&
      GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window)))
    raiseModalChildSoon(window);
  return FALSE;
}

}  // namespace

View* findView(mbWebView id) {
  auto it = views().find(id);
  return it == views().end() || it->second->closing ? nullptr : it->second.get();
}

View* findView(WebKitWebView* web) {
  for (auto& [id, view] : views()) {
    if (view->web == web && !view->closing) return view.get();
  }
  return nullptr;
}

View* findViewByWindow(KzuWindow window) {
  for (auto& [id, view] : views()) {
    if (static_cast<void*>(view->window) == window && !view->closing) return view.get();
  }
  return nullptr;
}

mbWebView createView(int x, int y, int width, int height) {
  if (gdk_display_get_default() == nullptr) return 0;
  registerLocalScheme();
  auto view = std::make_unique<View>();
  view->id = nextId++;
  view->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(view->window);
  gtk_window_set_decorated(window, FALSE);
  // An alpha visual from the start, so a page may turn transparent later.
  GdkScreen* screen = gtk_widget_get_screen(view->window);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(view->window, rgba);
  gtk_window_set_default_size(window, width > 0 ? width : 1, height > 0 ? height : 1);
  gtk_window_move(window, x, y);

  view->content = webkit_user_content_manager_new();
  view->web = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext(), "user-content-manager", view->content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view->web);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  gtk_container_add(GTK_CONTAINER(view->window), GTK_WIDGET(view->web));
  gtk_widget_show(GTK_WIDGET(view->web));

  gpointer idData = GINT_TO_POINTER(view->id);
  g_signal_connect(view->window, "delete-event", G_CALLBACK(onDeleteEvent), idData);
  g_signal_connect(view->window, "destroy", G_CALLBACK(onWindowDestroy), idData);
  g_signal_connect(view->window, "window-state-event", G_CALLBACK(onWindowState), nullptr);
  g_signal_connect(view->web, "notify::title", G_CALLBACK(onTitleChanged), nullptr);
  g_signal_connect(view->window, "notify::scale-factor", G_CALLBACK(onScaleChanged), idData);
  g_signal_connect(view->web, "script-dialog", G_CALLBACK(onScriptDialog), nullptr);
  g_signal_connect(view->web, "create", G_CALLBACK(onCreate), nullptr);
  g_signal_connect(view->web, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  installBridge(*view);

  mbWebView id = view->id;
  views().emplace(id, std::move(view));
  return id;
}

void requestClose(View& view) {
  if (view.closing) return;
  bool agree = view.onClose == nullptr || view.onClose(view.id, view.closeParam, nullptr) != 0;
  if (agree) destroyView(view);
}

void destroyView(View& view) {
  if (view.closing) return;
  view.closing = true;
  releasePendingQueries(view);
  GtkWidget* window = view.window;
  mbWebView id = view.id;
  g_object_unref(view.content);
  // The map entry outlives the widgets by one idle turn: callbacks that are
  // already queued find the view marked closing and do nothing.
  if (!view.destroyedOutside) gtk_widget_destroy(window);
  g_idle_add(
      [](gpointer data) -> gboolean {
        views().erase(static_cast<mbWebView>(GPOINTER_TO_INT(data)));
        return G_SOURCE_REMOVE;
      },
      GINT_TO_POINTER(id));
}

// Keeps `callback` and its parameter in the view's fields; an unknown view is ignored.
template <typename Callback>
void setCallback(mbWebView id, Callback View::*field, void* View::*param, Callback callback, void* userParam) {
  if (View* view = findView(id)) {
    view->*field = callback;
    view->*param = userParam;
  }
}

}  // namespace kzu::view

using namespace kzu::view;

KZU_EXPORT mbWebView mbCreateWebCustomWindow(KzuWindow, uint32_t, uint32_t, int x, int y, int width, int height) {
  return createView(x, y, width, height);
}

KZU_EXPORT void mbDestroyWebView(mbWebView id) {
  if (View* view = findView(id)) destroyView(*view);
}

KZU_EXPORT void mbSetWindowTitle(mbWebView id, const char* title) {
  if (View* view = findView(id)) gtk_window_set_title(GTK_WINDOW(view->window), title != nullptr ? title : "");
}

KZU_EXPORT void mbShowWindow(mbWebView id, mbBool show) {
  View* view = findView(id);
  if (view == nullptr) return;
  if (show) {
    // Shown means seen: a minimised window comes back too.
    presentWindow(GTK_WINDOW(view->window), nullptr);
  } else {
    gtk_widget_hide(view->window);
  }
}

KZU_EXPORT KzuWindow mbGetPlatformWindowHandle(mbWebView id) {
  View* view = findView(id);
  return view != nullptr ? static_cast<KzuWindow>(view->window) : nullptr;
}

KZU_EXPORT mbWebFrameHandle mbWebFrameGetMainFrame(mbWebView id) {
  return findView(id) != nullptr ? reinterpret_cast<mbWebFrameHandle>(1) : nullptr;
}

KZU_EXPORT mbBool mbIsMainFrame(mbWebView, mbWebFrameHandle frame) {
  return frame == reinterpret_cast<mbWebFrameHandle>(1);
}

KZU_EXPORT void mbLoadURL(mbWebView id, const char* url) {
  View* view = findView(id);
  if (view == nullptr || url == nullptr) return;
  view->url = url;
  webkit_web_view_load_uri(view->web, toLocalScheme(url).c_str());
}

KZU_EXPORT void mbLoadHtmlWithBaseUrl(mbWebView id, const char* html, const char* baseUrl) {
  View* view = findView(id);
  if (view == nullptr) return;
  view->url = baseUrl != nullptr ? baseUrl : "";
  webkit_web_view_load_html(view->web, html != nullptr ? html : "", toLocalScheme(view->url).c_str());
}

KZU_EXPORT const char* mbGetUrl(mbWebView id) {
  View* view = findView(id);
  return view != nullptr ? view->url.c_str() : "";
}

KZU_EXPORT void mbMoveWindow(mbWebView id, int x, int y, int width, int height) {
  View* view = findView(id);
  if (view == nullptr) return;
  gtk_window_move(GTK_WINDOW(view->window), x, y);
  gtk_window_resize(GTK_WINDOW(view->window), width > 0 ? width : 1, height > 0 ? height : 1);
}

KZU_EXPORT void mbMoveToCenter(mbWebView id) {
  if (View* view = findView(id)) gtk_window_set_position(GTK_WINDOW(view->window), GTK_WIN_POS_CENTER);
}

KZU_EXPORT void mbSetTransparent(mbWebView id, mbBool transparent) {
  View* view = findView(id);
  if (view == nullptr) return;
  GdkRGBA color = {1, 1, 1, transparent ? 0.0 : 1.0};
  webkit_web_view_set_background_color(view->web, &color);
  gtk_widget_set_app_paintable(view->window, transparent != 0);
}

// Off: pages of this view may reach other origins (the logo page shows
// pictures of the game's own site).
KZU_EXPORT void mbSetCspCheckEnable(mbWebView id, mbBool enable) {
  View* view = findView(id);
  if (view == nullptr) return;
  WebKitSettings* settings = webkit_web_view_get_settings(view->web);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, !enable);
  webkit_settings_set_allow_file_access_from_file_urls(settings, !enable);
}

// The callback setters: each keeps the callback and its parameter on the view.
KZU_EXPORT void mbOnConsole(mbWebView id, mbConsoleCallback callback, void* param) {
  setCallback(id, &View::onConsole, &View::consoleParam, callback, param);
}

KZU_EXPORT void mbOnJsQuery(mbWebView id, mbJsQueryCallback callback, void* param) {
  setCallback(id, &View::onQuery, &View::queryParam, callback, param);
}

KZU_EXPORT void mbOnClose(mbWebView id, mbCloseCallback callback, void* param) {
  setCallback(id, &View::onClose, &View::closeParam, callback, param);
}

KZU_EXPORT void mbOnAlertBox(mbWebView id, mbAlertBoxCallback callback, void* param) {
  setCallback(id, &View::onAlert, &View::alertParam, callback, param);
}

KZU_EXPORT void mbOnDocumentReady(mbWebView id, mbDocumentReadyCallback callback, void* param) {
  setCallback(id, &View::onReady, &View::readyParam, callback, param);
}

KZU_EXPORT void mbOnCreateView(mbWebView id, mbCreateViewCallback callback, void* param) {
  setCallback(id, &View::onCreateView, &View::createViewParam, callback, param);
}

KZU_EXPORT void mbOnLoadUrlBegin(mbWebView id, mbLoadUrlBeginCallback callback, void* param) {
  setCallback(id, &View::onLoadUrlBegin, &View::loadUrlBeginParam, callback, param);
}
