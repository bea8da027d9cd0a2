// An X display of its own for UI tests: starts Xvfb, which picks a free
// display number and tells it through a pipe (-displayfd, no guessing, no
// races between tests run in parallel), sets DISPLAY, ends it on destruction.
#pragma once

#include <string>

namespace kzu::ui::test {

class XvfbDisplay {
 public:
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ok() const { return !display_.empty(); }
  // ":N", also set as DISPLAY of this process.
  const std::string& display() const { return display_; }

 private:
  int pid_ = 0;
  std::string display_;
};

}  // namespace kzu::ui::test
