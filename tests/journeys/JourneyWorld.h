// The demo world and a box in it, for player journeys: the world's services
// run from scripts/demo-world in a folder of the test program, once for all
// its journeys; each box is the built kzu in a fresh main folder of its own
// (blanks and Chinese in its path) set up from the world's, on the program's
// Xvfb display, driven through its automation switch.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/support/TestSupport.h"
#include "tests/ui/XvfbDisplay.h"

namespace kzu::journeys {

// scripts/demo-world, started and stopped with the object. If the test
// process dies, the world is told to stop (parent-death signal). `home` is the
// main folder the world prepares (kzu.ini, game clients): boxes copy it.
class DemoWorld {
 public:
  DemoWorld(const std::filesystem::path& folder, const std::filesystem::path& home);
  ~DemoWorld();
  DemoWorld(const DemoWorld&) = delete;
  DemoWorld& operator=(const DemoWorld&) = delete;

  bool ready() const { return !values_.empty(); }
  // A value of world.env ("web", "gate_port", ...); empty when missing.
  std::string value(const std::string& name) const;

 private:
  int pid_ = 0;
  std::map<std::string, std::string> values_;
};

// One box run: started by start(), ended (and waited for) by the destructor.
class Box {
 public:
  explicit Box(const std::filesystem::path& sandbox);
  ~Box();
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  const std::filesystem::path& home() const { return folders_.home; }
  // Sets up the main folder from the world's (kzu.ini, the game clients) and
  // starts the box; with `hostileSetup` its kzu.ini names the world's hostile
  // setup text. The same as prepare() then restart().
  bool start(const std::string& display, const DemoWorld& world, bool hostileSetup = false);
  // Only the set-up: the main folder is ready to change before the first start.
  bool prepare(const DemoWorld& world, bool hostileSetup = false);
  // Starts the program in the main folder as it stands (again, after the last
  // run ended, as a player does: it may hand over to the update launcher).
  bool restart(const std::string& display);
  bool running() const;
  int pid() const { return pid_; }
  // True once the box's process has ended.
  bool waitForExit(std::chrono::milliseconds timeout);
  // Starts the program once more, as a player does while the box runs, and
  // waits for that start to end: its exit code, or nullopt when it did not
  // end in time (it is killed then). Its start-up log goes to `log`.
  std::optional<int> startAgain(const std::string& display, const std::filesystem::path& log,
                                std::chrono::milliseconds timeout);
  // True once the page has reported its document ready `times` times.
  bool waitForPage(const std::string& page, std::chrono::milliseconds timeout, int times = 1);
  // Runs an automation command ("js PAGE script", "snapshot PAGE file") and returns its answer.
  std::string command(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::string js(const std::string& page, const std::string& script) { return command("js " + page + " " + script); }
  // Polls a script until it answers `expected` (JSON text).
  bool waitJs(const std::string& page, const std::string& script, const std::string& expected,
              std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Saves a snapshot of a page to the snapshot folder and answers its path (empty on failure).
  std::filesystem::path snapshot(const std::string& page, const std::string& name);
  std::string output() const;

  // Set before start(): environment entries the box gets besides its own
  // (a PATH with stand-ins first).
  std::map<std::string, std::string> extraEnvironment;

 private:
  std::map<std::string, std::string> environment(const std::string& display) const;
  std::filesystem::path sandbox_;
  kzu::test::BoxFolders folders_;
  int pid_ = 0;
  int commands_ = 0;
};

// A JSON string literal of a UTF-8 text (for scripts).
std::string jsonString(const std::string& text);
// The text of a JSON string literal (as scripts answer); nullopt when it is
// not one. Only the escapes JSON.stringify writes are known.
std::optional<std::string> jsonText(const std::string& literal);

}  // namespace kzu::journeys
