/*
 * Starts a private Xvfb server in the constructor, learns its display number through a pipe and
 * sets DISPLAY; the destructor terminates and reaps it.
 */
#include "tests/ui/XvfbDisplay.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kzu::ui::test {

XvfbDisplay::XvfbDisplay() {
  int fds[2];
  // Without the pipe, pid_ stays 0 and display_ stays empty, so ok() is false and the destructor
  // does nothing.
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd waitFor{fds[0], POLLIN, 0};
  char c;
  // Xvfb writes the number and a newline once it accepts clients.
  while (poll(&waitFor, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  // If nothing was read (timeout or early exit), ok() stays false, though a started child is still
  // stopped by the destructor.
  if (number.empty()) return;
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace kzu::ui::test
