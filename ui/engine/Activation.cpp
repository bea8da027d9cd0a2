// Bringing a window forward on Wayland. A client cannot raise or focus its
// own window there: it hands the compositor an activation token, and the
// compositor decides. A token the desktop gave the request (a second start
// launched from a menu) is spent as it is; without one we ask for a token of
// our own, which a desktop may grant or only answer by marking the window.
#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <cstring>
#include <string>

#include "ui/engine/ViewEngine.h"
#include "xdg-activation-v1-client-protocol.h"

namespace kzu::view {
namespace {

// The compositor's activation interface, looked up once on a queue of our
// own, so GTK's events are never dispatched from here.
struct Activation {
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
  xdg_activation_v1* manager = nullptr;
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* activation = static_cast<Activation*>(data);
  if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0 && activation->manager == nullptr) {
    activation->manager =
        static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
  }
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

Activation* activationFor(GdkDisplay* display) {
  static Activation activation;
  static bool looked = false;
  if (looked) return activation.manager != nullptr ? &activation : nullptr;
  looked = true;
  activation.display = gdk_wayland_display_get_wl_display(display);
  activation.queue = wl_display_create_queue(activation.display);
  auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(activation.display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), activation.queue);
  wl_registry* registry = wl_display_get_registry(wrapped);
  wl_registry_add_listener(registry, &kRegistryListener, &activation);
  wl_display_roundtrip_queue(activation.display, activation.queue);
  wl_registry_destroy(registry);
  wl_proxy_wrapper_destroy(wrapped);
  return activation.manager != nullptr ? &activation : nullptr;
}

struct TokenRequest {
  std::string token;
  bool done = false;
};

void onTokenDone(void* data, xdg_activation_token_v1*, const char* token) {
  auto* request = static_cast<TokenRequest*>(data);
  request->token = token != nullptr ? token : "";
  request->done = true;
}
const xdg_activation_token_v1_listener kTokenListener = {onTokenDone};

std::string tokenOfOurOwn(Activation& activation) {
  TokenRequest request;
  xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(activation.manager);
  xdg_activation_token_v1_add_listener(token, &kTokenListener, &request);
  xdg_activation_token_v1_set_app_id(token, g_get_prgname() != nullptr ? g_get_prgname() : "");
  xdg_activation_token_v1_commit(token);
  while (!request.done && wl_display_dispatch_queue(activation.display, activation.queue) >= 0) {
  }
  xdg_activation_token_v1_destroy(token);
  return request.token;
}

}  // namespace

bool activateOnWayland(GtkWindow* window, const char* token) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  if (!GDK_IS_WAYLAND_DISPLAY(display) || gdkWindow == nullptr) return false;
  Activation* activation = activationFor(display);
  wl_surface* surface = gdk_wayland_window_get_wl_surface(gdkWindow);
  if (activation == nullptr || surface == nullptr) return false;
  const std::string spent = token != nullptr && *token != '\0' ? std::string(token) : tokenOfOurOwn(*activation);
  if (spent.empty()) return false;
  xdg_activation_v1_activate(activation->manager, spent.c_str(), surface);
  wl_display_flush(activation->display);
  return true;
}

}  // namespace kzu::view
