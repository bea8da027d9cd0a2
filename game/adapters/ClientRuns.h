// The record of every game client run (game, zone, start, end, exit code),
// kept in the main folder for the play-time view. The file is rewritten
// whole through a temp file on each run, holds the newest kMaxRuns runs, and
// a file that cannot be read back is set aside (renamed *.damaged) instead of
// being lost or blocking new records.
//
// Threads: any; one lock per object. Use one object per file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace GameInterface {

struct ClientRun {
  std::string game;
  std::string zone;
  std::int64_t start = 0;  // seconds since 1970 (UTC)
  std::int64_t end = 0;    // 0 while it runs, or when the box ended before it
  int exitCode = 0;
  bool operator==(const ClientRun&) const = default;
};

class ClientRuns {
 public:
  static constexpr std::size_t kMaxRuns = 1000;

  // maxRuns: how many runs the file keeps (the newest).
  explicit ClientRuns(std::filesystem::path file, std::size_t maxRuns = kMaxRuns);
  // <main folder>/client-runs.txt, shared by the whole process.
  static ClientRuns& box();

  // Adds a run, dropping the oldest beyond the bound. False when the file
  // could not be written (the run is still kept in memory).
  [[nodiscard]] bool add(const ClientRun& run);
  // Sets the end of the newest run of that game and start that has none yet
  // (a run is added when the client starts); adds the run when there is none.
  [[nodiscard]] bool finish(const ClientRun& run);
  // The runs, oldest first, as read back from the file on first use.
  std::vector<ClientRun> runs();

  // The file's text for these runs, and the runs of a text (false when damaged).
  static std::string format(const std::vector<ClientRun>& runs);
  static bool parse(const std::string& text, std::vector<ClientRun>& runs);

 private:
  void load();
  std::mutex mutex_;
  std::filesystem::path file_;
  std::size_t maxRuns_;
  bool loaded_ = false;
  std::vector<ClientRun> runs_;
};

}  // namespace GameInterface
