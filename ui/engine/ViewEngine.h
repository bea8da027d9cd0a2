// Inside libkzuview.so: the state of every web view and the helpers the export
// files share. Only this module includes WebKitGTK.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>

#include "ui/engine/KzuViewApi.h"

#define KZU_EXPORT extern "C" __attribute__((visibility("default")))

namespace kzu::view {

// The scheme that carries file:/// loads to the box's load-URL-begin hook.
inline constexpr const char* kLocalScheme = "kzufile";

struct View {
  mbWebView id = 0;
  GtkWidget* window = nullptr;
  WebKitWebView* web = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::string url;  // the last loaded address, as the box gave it

  mbConsoleCallback onConsole = nullptr;
  void* consoleParam = nullptr;
  mbJsQueryCallback onQuery = nullptr;
  void* queryParam = nullptr;
  mbCloseCallback onClose = nullptr;
  void* closeParam = nullptr;
  mbAlertBoxCallback onAlert = nullptr;
  void* alertParam = nullptr;
  mbDocumentReadyCallback onReady = nullptr;
  void* readyParam = nullptr;
  mbCreateViewCallback onCreateView = nullptr;
  void* createViewParam = nullptr;
  mbLoadUrlBeginCallback onLoadUrlBegin = nullptr;
  void* loadUrlBeginParam = nullptr;

  KzuWindowMessageHook hook = nullptr;
  void* hookParam = nullptr;

  // Queries waiting for mbResponseQuery, by query id.
  struct PendingQuery {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
  };
  std::map<int64_t, PendingQuery> pendingQueries;
  bool closing = false;
  // Its window was destroyed by someone else: the widgets are already going.
  bool destroyedOutside = false;
};

View* findView(mbWebView id);
View* findView(WebKitWebView* web);
View* findViewByWindow(KzuWindow window);
// Creates the widgets of a new view; 0 when GTK is not initialised.
mbWebView createView(int x, int y, int width, int height);
// Asks the box (close callback) and destroys the view when it agrees.
void requestClose(View& view);
void destroyView(View& view);

// file:///a/b -> kzufile:///a/b; other addresses unchanged.
std::string toLocalScheme(const std::string& url);
// kzufile:///a/b -> file:///a/b; other addresses unchanged.
std::string fromLocalScheme(const std::string& url);

// The one web context of every view: its site data and cache in the folders
// mbInit was given, or nowhere on disk. Made on first use.
WebKitWebContext* webContext();
void setDataFolders(const std::string& dataDirectory, const std::string& cacheDirectory);
// Registers the local scheme on the views' context (once).
void registerLocalScheme();
// Installs mbQuery, alert, the console and document-ready bridge into a new view.
void installBridge(View& view);
// True for an address of the local scheme: what the box's own pages are
// loaded from. Web pages can neither load nor link such addresses.
bool isLocalAddress(const std::string& address);
// Hands an alert to the box, telling it whether a local page sent it.
void deliverAlert(View& view, const char* text, bool local);
void releasePendingQueries(View& view);
// Shows, restores, raises and focuses the window, with the activation token
// (Wayland) or startup id (X11) the request came with, when there is one.
void presentWindow(GtkWindow* window, const char* token);
// Asks a Wayland compositor to activate the window with `token`, or with a
// token of our own when none is given. False when not on Wayland.
bool activateOnWayland(GtkWindow* window, const char* token);

}  // namespace kzu::view
