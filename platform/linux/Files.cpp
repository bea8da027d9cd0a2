// Folders, whole-file reads, crash-safe writes and single-instance locks.
#include "platform/Platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

namespace kzu::platform {
namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset, so HOME= falls back just like a missing HOME.
std::string envOr(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::move(fallback);
}

fs::path homeFolder() { return envOr("HOME", "/tmp"); }

// Drops trailing slashes but keeps a lone root: "/x/y//" becomes "/x/y" and "/" stays "/".
fs::path stripTrailingSeparators(fs::path p) {
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// KZU_HOME wins when set and non-empty; otherwise the folder is kBoxName under XDG_DATA_HOME or
// ~/.local/share. It is worked out on the first call only, so later environment changes are not
// seen.
const fs::path& mainFolder() {
  // Never destroyed: detached threads (a client's watcher) may still log into
  // the main folder while the process exits.
  static const fs::path& folder = *new fs::path([] {
    if (const char* home = std::getenv("KZU_HOME"); home && *home) return stripTrailingSeparators(home);
    fs::path data = envOr("XDG_DATA_HOME", (homeFolder() / ".local/share").string());
    return stripTrailingSeparators(data / kBoxName);
  }());
  return folder;
}

fs::path currentExecutablePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  // The result is empty when /proc/self/exe cannot be read.
  return ec ? fs::path() : p;
}

// Takes the first XDG_DESKTOP_DIR line in user-dirs.dirs whose value is absolute after stripping
// quotes and expanding a leading $HOME; "$HOME/Work" becomes home plus "/Work". A missing file or
// no usable line gives ~/Desktop.
fs::path desktopFolder() {
  fs::path home = homeFolder();
  fs::path config = envOr("XDG_CONFIG_HOME", (home / ".config").string());
  std::ifstream dirs(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(dirs, line)) {
    constexpr std::string_view key = "XDG_DESKTOP_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = home.string() + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return home / "Desktop";
}

// nullopt when the file cannot be opened or a read fails; an empty file gives an empty string.
std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

// Appends source to target and returns false on any failure or when stop is set between chunks. A
// stop or failure can leave part of source already appended.
bool appendFile(const fs::path& target, const fs::path& source, const std::atomic<bool>* stop) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  // copy_file_range refuses O_APPEND targets, so it writes at an explicit offset.
  off_t outPos = ::lseek(out, 0, SEEK_END);
  bool kernelCopy = outPos >= 0;
  // A second descriptor without O_APPEND lets copy_file_range write at outPos, which starts at the
  // current end of target. If that descriptor cannot be opened, only the plain copy is used.
  const int plain = kernelCopy ? ::open(target.c_str(), O_WRONLY | O_CLOEXEC) : -1;
  kernelCopy = plain >= 0;
  for (;;) {
    if (stop != nullptr && stop->load()) {
      ok = false;
      break;
    }
    if (kernelCopy) {
      // Copies up to 64 MiB per call. With a null input offset the kernel advances the input's own
      // offset, which the read fallback then continues from.
      const ssize_t n = ::copy_file_range(in, nullptr, plain, &outPos, 64 << 20, 0);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      // Not supported here (another file system, old kernel): copy by hand from
      // where the kernel stopped.
      kernelCopy = false;
      continue;
    }
    char buf[1 << 16];
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      // Writes go through the O_APPEND descriptor, so they land after whatever the kernel copy
      // already placed.
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // A failed close also counts, since it can report a late write error.
  if (plain >= 0) ok = ::close(plain) == 0 && ok;
  ok = ::close(out) == 0 && ok;
  ::close(in);
  return ok;
}

// Writes data to a unique temporary beside target, syncs it, then renames it over target, so a
// reader sees either the old file or the whole new one. On any failure the temporary is removed,
// target is untouched, and the errno goes to *error when given.
bool writeFileAtomic(const fs::path& target, std::string_view data, unsigned mode, int* error) {
  auto fail = [&](int e) {
    if (error) *error = e;
    return false;
  };
  static std::atomic<unsigned> counter{0};
  fs::path temp = target;
  // The pid and a process-wide counter keep the temporaries of concurrent writers apart, whether
  // in this process or others, e.g. target.tmp4711_3.
  temp += ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(errno);
  // open() honours the umask; the caller's mode is what must hold (0600 stays 0600).
  ::fchmod(fd, mode);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO is reported then.
      int e = errno ? errno : EIO;
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(e);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return fail(e);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return fail(e);
  }
  // Make the rename itself durable.
  fs::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failed folder sync is ignored, since the data is already in place.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

// Opens or creates the lock file and takes a non-blocking exclusive flock. Busy means another
// descriptor holds it and sets no error; Failed sets error. The lock lasts as long as the returned
// object, or until release.
std::unique_ptr<FileLock> FileLock::tryAcquire(const fs::path& file, Result& result, int* error) {
  auto fail = [&](int e) -> std::unique_ptr<FileLock> {
    result = Result::Failed;
    if (error) *error = e;
    return nullptr;
  };
  // O_NOFOLLOW refuses a symbolic link at the lock's path.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno);
  // A file someone else planted (or a folder, a fifo) is not our lock.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return fail(EPERM);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) {
      result = Result::Busy;
      return nullptr;
    }
    return fail(e);
  }
  result = Result::Acquired;
  return std::unique_ptr<FileLock>(new FileLock(fd, file));
}

FileLock::~FileLock() { release(); }

// Calling it again does nothing, since fd_ is -1 after the first call; the destructor relies on
// that.
void FileLock::release() {
  if (fd_ < 0) return;
  // Unlock explicitly: a forked child that still shares the descriptor must not
  // keep the lock alive.
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace kzu::platform

namespace kzu::platform {

// lstat looks at a symbolic link itself, not at what it points to.
bool isOwnedByCurrentUser(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  // Swapping hands the old descriptor to the moved-from object, which closes it when it goes out
  // of scope. In writeFileBeneath that closes each parent folder once the next one is held.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
};

}  // namespace

// Writes root/relative while walking folders by descriptor, so no component below root is followed
// through a link. Example: "a/b/c.txt" creates a and b as needed, then writes a hidden temporary
// in b and renames it to c.txt.
bool writeFileBeneath(const fs::path& root, const fs::path& relative, std::string_view data, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::vector<std::string> parts;
  // Empty and "/" parts, from "a//b" or a trailing slash, are skipped; "." or ".." anywhere
  // rejects the whole name.
  for (const fs::path& part : relative) {
    std::string p = part.string();
    if (p.empty() || p == "/") continue;
    if (p == "." || p == "..") return fail("unsafe name " + relative.string());
    parts.push_back(std::move(p));
  }
  if (relative.is_absolute() || parts.empty()) return fail("unsafe name " + relative.string());

  std::error_code ec;
  // Errors here are ignored; the open below reports a root that is still missing.
  fs::create_directories(root, ec);
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return fail("cannot open " + root.string() + ": " + systemErrorText(errno));
  fs::path walked = root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    walked /= parts[i];
    // EEXIST is accepted whatever the entry is; openat then fails on a file or a link, and fstatat
    // tells which.
    if (::mkdirat(dir.fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST)
      return fail("cannot create " + walked.string() + ": " + systemErrorText(errno));
    // O_NOFOLLOW: a link planted in the destination is refused, not followed.
    Fd next(::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) {
      int e = errno;
      struct stat st {};
      bool link = ::fstatat(dir.fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      return fail("cannot open folder " + walked.string() + ": " +
                  (link ? std::string("it is a symbolic link") : systemErrorText(e)));
    }
    dir = std::move(next);
  }
  const std::string& name = parts.back();
  static std::atomic<unsigned> counter{0};
  std::string temp = "." + name + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  // O_EXCL with O_NOFOLLOW refuses any entry already standing at the temporary name.
  Fd out(::openat(dir.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.fd < 0) return fail("cannot write " + (walked / name).string() + ": " + systemErrorText(errno));
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(out.fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno ? errno : EIO;
      ::unlinkat(dir.fd, temp.c_str(), 0);
      return fail("cannot write " + (walked / name).string() + ": " + systemErrorText(e));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(out.fd) != 0) {
    int e = errno;
    ::unlinkat(dir.fd, temp.c_str(), 0);
    return fail("cannot write " + (walked / name).string() + ": " + systemErrorText(e));
  }
  // The rename replaces whatever stands at the name (a link included) and never
  // writes through it.
  if (::renameat(dir.fd, temp.c_str(), dir.fd, name.c_str()) != 0) {
    int e = errno;
    ::unlinkat(dir.fd, temp.c_str(), 0);
    return fail("cannot write " + (walked / name).string() + ": " + systemErrorText(e));
  }
  return true;
}

bool FileUtils::deleteFile(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::remove(fs::path(path), ec) && !ec;
}

bool FileUtils::isFile(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

bool FileUtils::isFileExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

}  // namespace kzu::platform
