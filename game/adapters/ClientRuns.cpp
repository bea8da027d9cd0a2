/*
 * Keeps a bounded list of client runs in memory, mirrored to a tab-separated text file. format and
 * parse convert between the list and the text, and load reads the file once, on first use. add,
 * finish and runs each take the mutex before calling load, so that first read happens under the
 * lock. Every change rewrites the whole file through writeFileAtomic.
 */
#include "game/adapters/ClientRuns.h"

#include <sstream>
#include <system_error>

#include "platform/Platform.h"
#include "support/TabRecord.h"

namespace GameInterface {
namespace fs = std::filesystem;
namespace record = kzu::record;

namespace {

// parse rejects any text whose first line is not exactly this, so a changed record layout needs a
// new header.
constexpr const char* kHeader = "kzu client runs 1";

}  // namespace

ClientRuns::ClientRuns(fs::path file, std::size_t maxRuns) : file_(std::move(file)), maxRuns_(maxRuns) {}

ClientRuns& ClientRuns::box() {
  // Never destroyed: a client's watcher thread may still finish its record
  // while the process exits.
  static ClientRuns* runs = new ClientRuns(kzu::platform::mainFolder() / "client-runs.txt");
  return *runs;
}

std::string ClientRuns::format(const std::vector<ClientRun>& runs) {
  std::string text = std::string(kHeader) + "\n";
  for (const auto& r : runs) {
    // One line per run with five tab-separated fields; game and zone go through record::escape
    // here and back through record::unescape in parse.
    text += record::escape(r.game) + "\t" + record::escape(r.zone) + "\t" + std::to_string(r.start) + "\t" +
            std::to_string(r.end) + "\t" + std::to_string(r.exitCode) + "\n";
  }
  return text;
}

// Returns false on a missing or different header, on a line without exactly five convertible
// fields, and on a text not ending in a line break. runs is cleared first, so after a false it
// holds only the lines read before the bad one.
bool ClientRuns::parse(const std::string& text, std::vector<ClientRun>& runs) {
  runs.clear();
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return false;
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = record::fields(line);
    ClientRun run;
    if (fields.size() != 5 || !record::unescape(fields[0], run.game) || !record::unescape(fields[1], run.zone) ||
        !record::number(fields[2], run.start) || !record::number(fields[3], run.end) ||
        !record::number(fields[4], run.exitCode)) {
      return false;
    }
    runs.push_back(std::move(run));
  }
  // A file written by us ends with a line break; one without was cut.
  return text.empty() || text.back() == '\n';
}

void ClientRuns::load() {
  // loaded_ is set before any check, so a failed read is not retried; callers hold mutex_.
  if (loaded_) return;
  loaded_ = true;
  std::error_code ec;
  if (!fs::exists(file_, ec)) return;
  auto text = kzu::platform::readFile(file_);
  if (text && parse(*text, runs_)) {
    // Keeps only the newest maxRuns_: 1005 runs with a bound of 1000 drops the first 5.
    if (runs_.size() > maxRuns_) runs_.erase(runs_.begin(), runs_.end() - static_cast<std::ptrdiff_t>(maxRuns_));
    return;
  }
  runs_.clear();
  // The next write then starts a fresh file; a rename error goes to ec and is ignored.
  fs::rename(file_, fs::path(file_.string() + ".damaged"), ec);
}

bool ClientRuns::add(const ClientRun& run) {
  std::lock_guard<std::mutex> lock(mutex_);
  load();
  runs_.push_back(run);
  // The run stays in memory even when the write below fails.
  if (runs_.size() > maxRuns_) runs_.erase(runs_.begin(), runs_.end() - static_cast<std::ptrdiff_t>(maxRuns_));
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  return kzu::platform::writeFileAtomic(file_, format(runs_));
}

bool ClientRuns::finish(const ClientRun& run) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    load();
    // Walks from the newest back to the first open run (end 0) with the same game, zone and start.
    for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
      if (it->end == 0 && it->game == run.game && it->zone == run.zone && it->start == run.start) {
        it->end = run.end;
        it->exitCode = run.exitCode;
        std::error_code ec;
        fs::create_directories(file_.parent_path(), ec);
        return kzu::platform::writeFileAtomic(file_, format(runs_));
      }
    }
  }
  // The lock's scope ended above because add takes the same mutex again; with no open match, the
  // finished run is added with its end already set.
  return add(run);
}

std::vector<ClientRun> ClientRuns::runs() {
  std::lock_guard<std::mutex> lock(mutex_);
  load();
  // A copy, so the caller reads it without the lock.
  return runs_;
}

}  // namespace GameInterface
