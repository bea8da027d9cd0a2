// Operating-system services the box needs, behind one small interface.
// This file is the only contract; platform/linux/ holds the Linux side and a
// Windows build can supply its own sources for the same declarations.
#pragma once

#include <cstdint>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kzu::platform {

// ---- Folders and the running program --------------------------------------

// Display name of the box; also the last component of the default main folder.
inline constexpr const char* kBoxName = "kzu游戏盒子";
// File name of the program in the main folder and in the update folder.
inline constexpr const char* kExecutableName = "kzu";
// The id the box's windows carry (Wayland app id, X11 class) and the name of
// its icon in the icon theme; the menu entry of the package is named after it.
inline constexpr const char* kAppId = "kzu";
// Lists (colon-separated) the environment switches the web view engine set for
// itself; the programs the box starts get neither them nor this list.
inline constexpr const char* kEngineOnlyEnvironment = "KZU_ENGINE_ONLY_ENV";
// Menu categories of the box's desktop entries.
inline constexpr const char* kDesktopCategories = "Game;";

// The main folder: $KZU_HOME when set and not empty, otherwise
// $XDG_DATA_HOME/kzu游戏盒子 (XDG_DATA_HOME defaults to ~/.local/share).
// Computed once, on first use, and fixed for the life of the process.
// Never ends with a separator.
const std::filesystem::path& mainFolder();

// Full path of the running executable (/proc/self/exe).
std::filesystem::path currentExecutablePath();

// The user's desktop folder: XDG_DESKTOP_DIR from user-dirs.dirs, else ~/Desktop.
std::filesystem::path desktopFolder();

// Writes `data` to a temp file beside `target`, flushes it to disk and renames it
// into place, so a crash leaves either the old or the new file, never a torn one.
// mode is the permission of the new file (0600 for files holding secrets).
// Returns false (and leaves the old file) on any failure; errno-style code in *error.
[[nodiscard]] bool writeFileAtomic(const std::filesystem::path& target, std::string_view data, unsigned mode = 0644,
                                   int* error = nullptr);

// Reads a whole file; nullopt when it cannot be read.
[[nodiscard]] std::optional<std::string> readFile(const std::filesystem::path& path);

// Appends all of `source` to the end of `target` (created when missing), copying
// inside the kernel where it can. False on any failure; `target` may then hold
// part of the data, so callers cut it back or discard it. A set *stop ends the
// copy between two blocks of at most 64 MiB (false).
[[nodiscard]] bool appendFile(const std::filesystem::path& target, const std::filesystem::path& source,
                              const std::atomic<bool>* stop = nullptr);

// File tests and deletion on UTF-8 paths that never throw. An empty path is
// no file: each answers false for it.
struct FileUtils {
  static bool deleteFile(const std::string& path);  // false also for a missing file
  static bool isFile(const std::string& path);      // a regular file
  static bool isFileExists(const std::string& path);
};

// ---- Processes --------------------------------------------------------------

int currentProcessId();

struct StartResult {
  bool ok = false;
  int pid = 0;    // the started process, when ok
  int error = 0;  // errno of the failed start, when !ok
};

struct StartOptions {
  // Working folder of the new process; empty keeps ours.
  std::filesystem::path workingFolder;
  // Extra environment entries "NAME=value", added to (or replacing) ours.
  std::vector<std::string> extraEnvironment;
};

// Starts `exe` with `args` (argv[1..]) and does not wait for it. The new process
// is detached (re-parented to init), so it never lingers as our zombie.
StartResult startProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const StartOptions& options = {});

// True while a process with that id exists and has not exited (zombies count as gone).
bool isProcessAlive(int pid);

// Polls every 500 ms until the process is gone. timeoutMs 0 waits without limit.
// Returns true once gone, false on time-out.
bool waitForProcessExit(int pid, int timeoutMs);

// Ids of running processes whose executable file name equals `name`
// (ASCII case-insensitive). Processes we may not inspect are skipped.
std::vector<int> processesByExecutableName(std::string_view name);

// Ids of running processes whose executable is exactly the file `exe` (a replaced
// or removed executable still matches its old path).
std::vector<int> processesByExecutablePath(const std::filesystem::path& exe);

// Ends the own process at once with the exit code; no destructors run.
[[noreturn]] void endOwnProcess(int code);

// Replaces the running program with `exe` (same process id, same environment);
// argv[0] becomes the path of `exe`. Returns only on failure, with its errno.
int replaceProcess(const std::filesystem::path& exe, const std::vector<std::string>& args);

// Text of a system error number.
std::string systemErrorText(int error);

// ---- Single-instance locks --------------------------------------------------

// A single-instance lock: a flock on a lock file. The kernel releases it when
// the holder dies.
class FileLock {
 public:
  enum class Result { Acquired, Busy, Failed };
  // Takes the lock on `file` (created 0600 when missing). The file is never
  // opened through a symbolic link and must be a regular file owned by us, so
  // nobody else can plant or hold it. Busy when another process holds the lock;
  // Failed (errno in *error) when the file cannot be created, opened or locked.
  static std::unique_ptr<FileLock> tryAcquire(const std::filesystem::path& file, Result& result, int* error = nullptr);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Releases now; the destructor then does nothing.
  void release();
  const std::filesystem::path& path() const { return path_; }

 private:
  FileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

// ---- Hand-over to the running instance -----------------------------------------

// A local socket the running box listens on, so that a second start can ask it
// to come forward before it leaves. Only the user can reach it: it lives in
// XDG_RUNTIME_DIR (or the main folder when that is not there), is made 0600,
// and a caller of another user id is turned away.
class WakeChannel {
 public:
  // Where the channel of the box in `mainFolder` lives; empty when no usable
  // place is short enough for a socket address.
  static std::filesystem::path pathFor(const std::filesystem::path& mainFolder, const std::string& instanceName);
  // Listens at `path` (a stale socket left there by a dead holder is replaced;
  // only call this while holding the single-instance lock). `onWake` runs on
  // the channel's own thread for each request, with the activation token the
  // caller passed (empty when none). Null with errno in *error.
  static std::unique_ptr<WakeChannel> listen(const std::filesystem::path& path,
                                             std::function<void(const std::string& token)> onWake,
                                             int* error = nullptr);
  // Asks the holder at `path` to come forward, passing the caller's activation
  // token (XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID) so the desktop lets it
  // take the focus; false when nobody listens.
  static bool wake(const std::filesystem::path& path, const std::string& token = {});
  ~WakeChannel();
  WakeChannel(const WakeChannel&) = delete;
  WakeChannel& operator=(const WakeChannel&) = delete;

 private:
  WakeChannel() = default;
  void serve();
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::filesystem::path path_;
  std::function<void(const std::string&)> onWake_;
  std::thread thread_;
};

// ---- File ownership -----------------------------------------------------------

// True when the file itself (not what a symbolic link points at) belongs to the
// effective user of this process.
bool isOwnedByCurrentUser(const std::filesystem::path& path);

// Writes `data` to root/relative, creating missing folders below `root`.
// No component below `root` is followed when it is a symbolic link (a link in
// the way is an error), so the file always lands inside `root`. The file is
// replaced through a temp file and a rename. False with a readable reason in
// *error on any failure.
[[nodiscard]] bool writeFileBeneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                                    std::string_view data, std::string* error = nullptr);

// ---- Text -------------------------------------------------------------------

// GBK (the Chinese ANSI code page) to UTF-8. Bytes that are not GBK become U+FFFD.
std::string gbkToUtf8(std::string_view gbk);
// UTF-8 to GBK. Characters GBK cannot hold, and invalid UTF-8, become '?'.
std::string utf8ToGbk(std::string_view utf8);
// True when the text is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// ---- Shell ------------------------------------------------------------------

// Hands an address to the system browser (xdg-open). Only http:// and https://
// addresses are passed on; anything else returns false without starting anything.
bool openInBrowser(std::string_view address);
// The same through the xdg-open found in PATH, waiting up to timeoutMs for its
// word: false when there is none, the address is refused, or it ended with a
// failure (no browser to take the address). Still running at the deadline
// counts as opened (it may wait for the browser); it is reaped later.
bool openInBrowserAndWait(std::string_view address, int timeoutMs);
// Shows an existing folder (an absolute path) in the desktop's file manager
// (xdg-open); false for anything else or when it cannot be started.
bool openFolder(const std::filesystem::path& folder);

// The desktop entry that stands for a Windows shortcut: <desktop>/<name>.desktop.
// Name rules: not empty, not starting with ".", shorter than 201 characters, no
// separators. When an entry of that name exists whose Exec target equals `target`
// (case-insensitive, "/" and "\" equal) nothing is written. Returns true when the
// entry exists and points at the target afterwards.
bool createDesktopEntry(std::string_view displayName, const std::filesystem::path& target);

// Reads the Exec target of a desktop entry (the first word of Exec=, unquoted).
std::optional<std::string> desktopEntryTarget(const std::filesystem::path& entry);

// Puts the box's icon (a square PNG) into the user's icon theme folder,
// $XDG_DATA_HOME/icons/hicolor/<size>x<size>/apps/<kAppId>.png, so that the
// Icon= of its entries draws without the package. Nothing is written when the
// same bytes are there already; returns whether the icon is in place (false
// for anything that is not a square PNG).
bool installUserIcon(std::string_view png);

// ---- Machine facts (stand-ins for the Windows calls the machine code uses) ---

// Processor brand text from CPUID leaves 0x80000002..4, up to the first zero
// byte; empty when the processor lacks those leaves or is not x86.
std::string cpuBrandString();

// Identifier of the root file system (statvfs("/") f_fsid, low 32 bits); the
// stand-in for the system volume's serial number. nullopt when the call fails.
std::optional<uint32_t> rootVolumeSerial();

// System facts in the Windows SYSTEM_INFO terms: architecture (9 x86-64,
// 0 x86, 12 ARM64, 5 ARM), configured processor count, processor type
// (8664, 586, 0), active processor mask (one bit per processor, 32 bits) and
// page size.
struct SystemFacts {
  uint16_t architecture = 0;
  uint32_t processors = 0;
  uint32_t processorType = 0;
  uint32_t activeMask = 0;
  uint32_t pageSize = 0;
};
SystemFacts systemFacts();

// One network interface in the Windows adapter terms.
struct NetworkAdapter {
  enum Kind : int { Other = 1, Ethernet = 6, SoftwareLoopback = 24, Wifi = 71 };
  std::string name;
  bool up = false;  // operationally up (operstate "up")
  int kind = Other;
  std::vector<uint8_t> address;  // hardware address; empty when none
};
// Interfaces in interface-index order (getifaddrs + /sys/class/net).
std::vector<NetworkAdapter> networkAdapters();

// The installation's product id stand-in: /etc/machine-id trimmed; empty when
// unreadable.
std::string productId();

// The host name (gethostname), uncut; nullopt when the call fails.
std::optional<std::string> computerName();

}  // namespace kzu::platform
