/*
 * Runs a headless sway compositor as a private Wayland session for UI tests and lets them inspect
 * it. The constructor makes a temporary runtime folder, writes the config, starts sway (through
 * setpriv when run as root) and waits for its Wayland and IPC sockets; failure_ records why any
 * step failed. message() drives swaymsg over the IPC socket. windows() and window() parse get_tree
 * into SwayWindow records, setScale() rescales the outputs and screenshot() captures an area with
 * grim. The destructor stops the process group and deletes the folder.
 */
#include "tests/wayland/SwayCompositor.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace kzu::wayland::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Windows float and keep their own size, as on GNOME or KDE; a window that
// asks for activation with a valid token gets the focus, as there.
constexpr char kConfig[] =
    "output * resolution 2560x1600 position 0 0 scale 1\n"
    "for_window [app_id=\".*\"] floating enable\n"
    "focus_on_window_activation focus\n"
    "default_border none\n"
    "default_floating_border none\n"
    "xwayland disable\n";

// Returns the path of the first socket in folder whose name wanted accepts, or an empty string; a
// folder that cannot be read counts as holding none.
std::string runtimeEntry(const fs::path& folder, const std::function<bool(const std::string&)>& wanted) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (wanted(name) && entry.is_socket(ec)) return entry.path().string();
  }
  return {};
}

// Leaves value untouched when the key is absent or not a number, so the caller's default survives.
bool asInt(const cJSON* node, const char* key, int& value) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(node, key);
  if (!cJSON_IsNumber(item)) return false;
  value = item->valueint;
  return true;
}

// A missing or non-string value gives an empty string.
std::string asText(const cJSON* node, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(node, key);
  return cJSON_IsString(item) ? std::string(item->valuestring) : std::string();
}

// Walks sway's tree depth first and takes any node with a numeric pid as a client window. Tiled
// children get stackIndex -1, while floating children get their position in floating_nodes. With
// the config above, three floating windows on one workspace come out as 0, 1 and 2 in sway's
// order.
void collect(const cJSON* node, int stackIndex, std::vector<SwayWindow>& out) {
  const cJSON* pid = cJSON_GetObjectItemCaseSensitive(node, "pid");
  if (cJSON_IsNumber(pid)) {
    SwayWindow window;
    window.id = static_cast<long>(cJSON_GetObjectItemCaseSensitive(node, "id")->valuedouble);
    window.appId = asText(node, "app_id");
    window.title = asText(node, "name");
    const cJSON* rect = cJSON_GetObjectItemCaseSensitive(node, "rect");
    asInt(rect, "x", window.rect.x);
    asInt(rect, "y", window.rect.y);
    asInt(rect, "width", window.rect.width);
    asInt(rect, "height", window.rect.height);
    window.focused = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(node, "focused"));
    window.stackIndex = stackIndex;
    out.push_back(window);
  }
  const cJSON* children = cJSON_GetObjectItemCaseSensitive(node, "nodes");
  const cJSON* child = nullptr;
  cJSON_ArrayForEach(child, children) collect(child, -1, out);
  int index = 0;
  cJSON_ArrayForEach(child, cJSON_GetObjectItemCaseSensitive(node, "floating_nodes")) collect(child, index++, out);
}

}  // namespace

SwayCompositor::SwayCompositor() {
  const fs::path sway = platform::findInPath("sway");
  if (sway.empty()) {
    failure_ = "sway is not installed (scripts/install-deps installs it)";
    return;
  }
  // mkdtemp replaces the six X's in place, so folder holds the real name afterwards.
  char folder[] = "/tmp/kzu-sway-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    failure_ = "no temp folder";
    return;
  }
  runtime_ = folder;
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  std::string user;
  if (uid == 0) {
    // sway will not run as root: an ordinary user runs it for us.
    const char* named = std::getenv("KZU_WAYLAND_USER");
    // KZU_WAYLAND_USER picks the user; an unset or empty value falls back to kzu-ci, and an
    // account with uid 0 is refused.
    user = named != nullptr && *named != '\0' ? named : "kzu-ci";
    const passwd* entry = ::getpwnam(user.c_str());
    if (entry == nullptr || entry->pw_uid == 0) {
      failure_ = "root cannot run sway and there is no ordinary user " + user + " to run it as";
      return;
    }
    uid = entry->pw_uid;
    gid = entry->pw_gid;
    // The other user's sway must be able to create its sockets and log in this folder.
    if (::chown(folder, uid, gid) != 0) {
      failure_ = "cannot hand the runtime folder to " + user;
      return;
    }
  }
  // The config is made readable to all so that a lowered user can read it.
  kzu::test::writeText(runtime_ / "config", kConfig);
  ::chmod((runtime_ / "config").c_str(), 0644);

  const std::string log = (runtime_ / "sway.log").string();
  const std::string home = "HOME=" + runtime_.string();
  const std::string runtimeDir = "XDG_RUNTIME_DIR=" + runtime_.string();
  const std::string config = (runtime_ / "config").string();
  const std::string uidText = std::to_string(uid), gidText = std::to_string(gid);
  // All strings are built before fork, so the child only reads them.
  pid_ = ::fork();
  if (pid_ == 0) {
    // sway's output goes to sway.log, which becomes part of failure_ if sway does not come up.
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::setpgid(0, 0);
    // The child leads its own process group (set just above), so the destructor's kill of -pid_
    // reaches setpriv, env, sway and whatever sway started.
    std::vector<const char*> argv;
    // As root, the command is prefixed with setpriv so it drops to the chosen uid, gid and that
    // user's groups before env runs.
    if (::getuid() == 0) {
      for (const char* arg : {"setpriv", "--reuid", uidText.c_str(), "--regid", gidText.c_str(), "--init-groups"})
        argv.push_back(arg);
    }
    // env -i starts sway with only these variables: a fixed PATH, HOME and XDG_RUNTIME_DIR in the
    // temporary folder, and the headless wlroots backend with software rendering and no input
    // devices.
    for (const char* arg :
         {"env", "-i", "PATH=/usr/bin:/bin", home.c_str(), runtimeDir.c_str(), "WLR_BACKENDS=headless",
          "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", sway.c_str(), "-c", config.c_str()})
      argv.push_back(arg);
    // execvp needs the null terminator at the end of argv.
    argv.push_back(nullptr);
    ::execvp(argv[0], const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  // Polls every 50 ms for up to 30 s. sway counts as up only once both sockets exist and a
  // get_outputs request succeeds, since the socket files can appear before sway answers.
  const bool up = kzu::test::waitUntil(
      [&] {
        socket_ = runtimeEntry(runtime_, [](const std::string& n) { return n.rfind("wayland-", 0) == 0; });
        ipc_ = runtimeEntry(runtime_, [](const std::string& n) { return n.rfind("sway-ipc.", 0) == 0; });
        return !socket_.empty() && !ipc_.empty() && message({"-t", "get_outputs"}).has_value();
      },
      30s, 50ms);
  if (!up) failure_ = "sway did not start: " + kzu::test::readText(log);
}

// Terminates the whole group first, then the leader, and reaps it before the folder is removed.
SwayCompositor::~SwayCompositor() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  if (!runtime_.empty()) fs::remove_all(runtime_, ec);
}

// Each call runs swaymsg with SWAYSOCK pointing at this compositor's IPC socket and a 10 s limit;
// a nonzero exit gives no value, otherwise the call returns swaymsg's output.
std::optional<std::string> SwayCompositor::message(const std::vector<std::string>& args) const {
  auto run = kzu::test::runProgram(platform::findInPath("swaymsg"), args, {{"SWAYSOCK", ipc_}}, 10s);
  if (run.exitCode != 0) return std::nullopt;
  return run.output;
}

// A failed request or an unparsable tree yields an empty list.
std::vector<SwayWindow> SwayCompositor::windows() const {
  std::vector<SwayWindow> out;
  auto tree = message({"-t", "get_tree"});
  if (!tree) return out;
  cJSON* root = cJSON_Parse(tree->c_str());
  if (root != nullptr) collect(root, -1, out);
  cJSON_Delete(root);
  return out;
}

// Returns the first window in tree order whose title matches exactly.
std::optional<SwayWindow> SwayCompositor::window(const std::string& title) const {
  for (const SwayWindow& window : windows()) {
    if (window.title == title) return window;
  }
  return std::nullopt;
}

bool SwayCompositor::setScale(double scale) const {
  char text[32];
  // %g writes the shortest form: 1.5 gives "1.5" and 2 gives "2".
  std::snprintf(text, sizeof text, "%g", scale);
  return message({"output", "*", "scale", text}).has_value();
}

std::optional<Picture> SwayCompositor::screenshot(const Rect& area) const {
  // The old file is removed first, so a stale shot can never be read as the new one.
  const fs::path file = runtime_ / "shot.ppm";
  std::error_code ec;
  fs::remove(file, ec);
  const std::string geometry = std::to_string(area.x) + "," + std::to_string(area.y) + " " +
                               std::to_string(area.width) + "x" + std::to_string(area.height);
  auto run =
      kzu::test::runProgram(platform::findInPath("grim"), {"-t", "ppm", "-s", "1", "-g", geometry, file.string()},
                            {{"WAYLAND_DISPLAY", socket_}}, 20s);
  if (run.exitCode != 0) return std::nullopt;
  const std::string data = kzu::test::readText(file);
  // "P6\n<width> <height>\n255\n" then the pixels.
  Picture picture;
  int maxValue = 0, consumed = 0;
  // Whitespace in the format matches the header's newlines and spaces. %n records where the 255
  // ends, and the single separator byte after it is skipped below.
  if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &picture.width, &picture.height, &maxValue, &consumed) != 3 ||
      maxValue != 255)
    return std::nullopt;
  // For example, a 100x50 area needs 15000 pixel bytes after the header.
  const std::size_t size = static_cast<std::size_t>(picture.width) * picture.height * 3;
  if (data.size() < consumed + 1 + size) return std::nullopt;
  picture.rgb.assign(data.begin() + consumed + 1, data.begin() + consumed + 1 + size);
  return picture;
}

// Splits both pictures into whole 16x16 blocks and ignores any leftover edge. For each block it
// sums the per-channel mean differences, and the block counts as alike when that sum is at most
// 24. The result is the fraction of alike blocks, or 0 for pictures of differing sizes or under 16
// pixels on a side.
double likeness(const Picture& shown, const Picture& reference) {
  if (shown.width != reference.width || shown.height != reference.height || shown.width < 16 || shown.height < 16)
    return 0;
  constexpr int kBlock = 16;
  int blocks = 0, alike = 0;
  for (int by = 0; by + kBlock <= shown.height; by += kBlock) {
    for (int bx = 0; bx + kBlock <= shown.width; bx += kBlock) {
      long difference = 0;
      for (int channel = 0; channel < 3; ++channel) {
        long a = 0, b = 0;
        for (int y = by; y < by + kBlock; ++y) {
          for (int x = bx; x < bx + kBlock; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * shown.width + x) * 3 + channel;
            a += shown.rgb[at];
            b += reference.rgb[at];
          }
        }
        // Integer division by 256 truncates each channel's mean difference. A block whose red,
        // green and blue means each differ by 10 totals 30 and is not alike; one differing by 8 in
        // each totals 24 and is.
        difference += std::labs(a - b) / (kBlock * kBlock);
      }
      ++blocks;
      if (difference <= 24) ++alike;
    }
  }
  return blocks == 0 ? 0 : static_cast<double>(alike) / blocks;
}

}  // namespace kzu::wayland::test
