/*
 * Gives tests fresh temporary folders, a box's folder layout with its environment, a file-based
 * command handshake with a running box, deadline polling, and a way to run a child program and
 * capture its output. Sandbox creates a unique folder and removes it with its contents when
 * destroyed. TempBox owns a Sandbox and the BoxFolders laid out inside it, so the folders share
 * its lifetime. automationCommand and TempBox's destructor both rely on waitUntil to poll for
 * files that another process writes. runProgram sends the child's output to a temporary file,
 * polls for the child's exit against a deadline, and reads the file once the child is gone.
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kzu::test {
namespace fs = std::filesystem;

// mkdtemp overwrites the trailing XXXXXX inside templ's own buffer with unique characters, so tag
// "kzu" gives a path such as <temp>/kzu-a1B2c3. It throws on failure, so no Sandbox exists without
// its folder.
Sandbox::Sandbox(const std::string& tag) {
  std::string templ = (fs::temp_directory_path() / (tag + "-XXXXXX")).string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

Sandbox::~Sandbox() {
  // The error_code overload keeps the destructor from throwing when the folder is already gone or
  // cannot be removed.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Only auto, user, run and cache are created here; home is left for the box's first install to
// create.
BoxFolders::BoxFolders(const fs::path& rootFolder, const fs::path& homeBelow)
    : root(rootFolder), home(rootFolder / homeBelow), automation(rootFolder / "auto") {
  for (const fs::path& dir : {automation, root / "user", root / "run", root / "cache"}) fs::create_directories(dir);
  // replace sets run to exactly owner read, write and execute (0700) and drops any group or other
  // bits the umask left.
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
}

std::map<std::string, std::string> BoxFolders::environment() const {
  return {{"KZU_HOME", home.string()},
          {"HOME", (root / "user").string()},
          {"XDG_RUNTIME_DIR", (root / "run").string()},
          {"XDG_CACHE_HOME", (root / "cache").string()}};
}

std::map<std::string, std::string> BoxFolders::automatedEnvironment() const {
  auto env = environment();
  env["KZU_AUTOMATION"] = automation.string();
  return env;
}

std::string automationCommand(const fs::path& automation, int& count, const std::string& text,
                              std::chrono::milliseconds timeout) {
  // count is incremented before use, so the first command of a run is "1": it is written to 1.tmp,
  // renamed to 1.cmd, and its reply is expected in 1.out.
  const std::string name = std::to_string(++count);
  // Renamed into place: the box never reads half a command.
  writeText(automation / (name + ".tmp"), text);
  fs::rename(automation / (name + ".tmp"), automation / (name + ".cmd"));
  const fs::path out = automation / (name + ".out");
  // Polls every 20 ms. The reply is read as soon as the .out file exists.
  if (!waitUntil([&] { return fs::exists(out); }, timeout, std::chrono::milliseconds(20))) return "(no answer)";
  return readText(out);
}

// Members initialise in declaration order, sandbox_ then folders_ then environment, so folders_
// sees the sandbox path and environment copies the folders' entries.
TempBox::TempBox(const std::string& tag, const fs::path& homeBelow)
    : sandbox_(tag), folders_(sandbox_.path(), homeBelow), environment(folders_.environment()) {
  environment["KZU_UPDATE_LOG"] = "1";
}

TempBox::~TempBox() {
  // Let any main program still waiting end itself. Nothing here may throw.
  std::error_code ec;
  // The empty exit file is written only when home exists; the wait then allows up to 10 s for
  // every running.* marker to disappear.
  if (fs::is_directory(home(), ec)) std::ofstream(home() / "exit").flush();
  waitUntil([&] { return runningMains().empty(); }, std::chrono::seconds(10));
}

std::vector<std::string> TempBox::environmentEntries() const {
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  return entries;
}

// rfind with position 0 is a starts-with test. A missing home sets ec and yields an empty list.
std::vector<fs::path> TempBox::runningMains(const fs::path& home) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home, ec))
    if (e.path().filename().string().rfind("running.", 0) == 0) found.push_back(e.path());
  return found;
}

fs::path TempBox::testMain() { return builtBinary("app/kzu_testmain"); }

std::vector<int> processesRunningFrom(const fs::path& folder) {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit /proc entries are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    // Entries whose exe link cannot be read, for example processes of other users, set ec and are
    // skipped. The match is a string prefix of the exe's folder.
    if (!ec && exe.parent_path().string().rfind(folder.string(), 0) == 0) pids.push_back(std::stoi(name));
  }
  return pids;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The condition is tested before the deadline, so it runs at least once even when timeout is
    // zero.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

RunResult runProgram(const fs::path& exe, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, std::chrono::milliseconds timeout) {
  RunResult result;
  // Output goes to a file, not a pipe: programs that start detached children
  // would otherwise keep the pipe open long after they ended.
  std::string outPath = (fs::temp_directory_path() / "kzu-run-XXXXXX").string();
  int outFd = ::mkstemp(outPath.data());
  // When mkstemp fails, the result keeps exitCode -1 and empty output.
  if (outFd < 0) return result;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(outFd);
    ::unlink(outPath.c_str());
    return result;
  }
  if (pid == 0) {
    ::dup2(outFd, 1);
    ::dup2(outFd, 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    // setenv overrides entries the child inherited; every other variable in the environment stays
    // as it was.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    // argv[0] is the program's own path, followed by args and a terminating null.
    std::vector<std::string> store{exe.string()};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(outFd);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    // WNOHANG lets the loop check the deadline every 5 ms instead of blocking.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The output is read only after the child has ended, and the file is removed afterwards.
  result.output = readText(outPath);
  ::unlink(outPath.c_str());
  // A child ended by a signal gives -1; exec failure gives 127 from the child's _exit.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

fs::path builtBinary(const std::string& relative) { return fs::path(KZU_BINARY_DIR) / relative; }

std::string readText(const fs::path& path) {
  // A missing or unreadable file yields an empty string instead of an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeText(const fs::path& path, const std::string& text) {
  // Parent folders are created first; trunc replaces any earlier content.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace kzu::test
