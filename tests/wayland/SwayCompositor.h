// A real Wayland desktop for the tests: Debian's sway on its headless
// backend, every window floating as on a stacking desktop, plus what a test
// needs of it: its window tree (swaymsg), output scale changes and
// screenshots as the compositor shows them (grim).
//
// sway refuses to run as root: a test running as root starts it as an
// ordinary user (KZU_WAYLAND_USER, else kzu-ci) and, being root, still reaches
// its sockets. An ordinary user starts it directly.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kzu::wayland::test {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct SwayWindow {
  long id = 0;
  std::string appId;
  std::string title;
  Rect rect;
  bool focused = false;
  int stackIndex = -1;  // place among the floating windows, 0 at the bottom
};

// An RGB picture (grim's PPM).
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

class SwayCompositor {
 public:
  SwayCompositor();
  ~SwayCompositor();
  SwayCompositor(const SwayCompositor&) = delete;
  SwayCompositor& operator=(const SwayCompositor&) = delete;

  // Empty when running; else why not (no sway, no user to run it as).
  const std::string& failure() const { return failure_; }
  // The absolute path a client puts in WAYLAND_DISPLAY.
  const std::string& socket() const { return socket_; }

  // Runs swaymsg with `args`; its output, nullopt when it failed.
  std::optional<std::string> message(const std::vector<std::string>& args) const;
  // Every window of the tree, in tree order.
  std::vector<SwayWindow> windows() const;
  std::optional<SwayWindow> window(const std::string& title) const;
  // The output's scale, as the clients see it after the change.
  bool setScale(double scale) const;
  // What the compositor shows in `area`, at one pixel per logical pixel.
  std::optional<Picture> screenshot(const Rect& area) const;

 private:
  std::string failure_;
  std::filesystem::path runtime_;
  std::string socket_;
  std::string ipc_;
  int pid_ = 0;
};

// The share of 16x16 blocks of `shown` whose mean colour is close to that of
// the same block of `reference` (both the same size): 1 for the same picture,
// low for a window that shows little or nothing of what it showed before.
double likeness(const Picture& shown, const Picture& reference);

}  // namespace kzu::wayland::test
