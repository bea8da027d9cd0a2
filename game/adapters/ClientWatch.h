// Watches the game clients the box starts: each one's output goes to a log
// file of its game, a thread waits for its end, the run is recorded
// (ClientRuns), and a client that ended within the quick-exit time of its
// start, or with a non-zero code, is reported to the end sink with the last
// lines of its log, so the player sees why instead of nothing.
//
// Threads: SetClientContext and SetClientEndSink from any thread; the sink
// runs on the watching thread (a page posts to the UI thread from there).
// After SetClientEndSink(nullptr) returns, the old sink is not called again.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/ChildProcess.h"

namespace GameInterface {

// Which game and zone the next client starts for: the main page sets it
// around a game start and clears it after. Only such starts are recorded and
// reported; a client started for an account operation (the LG engine's) may
// well end at once, so it only gets its log.
struct ClientContext {
  std::string game;
  std::string zone;
};
void SetClientContext(ClientContext context);
ClientContext CurrentClientContext();

struct ClientEnd {
  std::string game;
  std::string zone;
  std::filesystem::path exe;
  bool windows = false;  // started through Wine
  bool tracked = false;  // a game start: recorded and reported
  std::int64_t start = 0;
  std::int64_t end = 0;
  int exitCode = 0;
  bool quick = false;  // ended within the quick-exit time
  std::filesystem::path log;
  std::string lastLines;
};
using ClientEndSink = std::function<void(const ClientEnd&)>;
void SetClientEndSink(ClientEndSink sink);

// The log file of a game's client: <main>/logs/<game>.wine.log for Windows
// clients, <game>.client.log for native ones. A game name that cannot be a
// file name (separators, "..", empty) becomes "game".
std::filesystem::path ClientLogFile(const std::string& game, bool windows);

// Log files are cut to this size after the run: the head and the tail stay.
inline constexpr std::size_t kClientLogCap = 1024 * 1024;

// Takes over a started child (its output already going to `end.log`) and
// watches it on a thread of its own. `quickExit` is the time within which an
// end counts as a failed start.
void WatchClient(int pid, ClientEnd end, std::chrono::milliseconds quickExit);

// Clients being watched now (tests wait for it to drop).
int WatchedClients();
// True while the client of this process id, started through WatchClient, runs.
bool ClientRunning(int pid);

// The last `count` lines of a text file (read from at most its last 64 KiB).
std::string LastLines(const std::filesystem::path& file, int count);

// The player's text for a client that ended badly.
std::string ClientEndText(const ClientEnd& end);

}  // namespace GameInterface
