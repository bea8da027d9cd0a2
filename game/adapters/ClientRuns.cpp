#include "game/adapters/ClientRuns.h"

#include <charconv>
#include <sstream>
#include <system_error>

#include "platform/Platform.h"

namespace GameInterface {
namespace fs = std::filesystem;

namespace {

constexpr const char* kHeader = "kzu client runs 1";

// Game and zone names are outside text: tabs, line breaks and backslashes
// are escaped so one run stays one line of five fields.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out.push_back(c);
  }
  return out;
}

bool unescape(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': out.push_back('\\'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      default: return false;
    }
  }
  return true;
}

template <typename T>
bool number(const std::string& text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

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
    text += escape(r.game) + "\t" + escape(r.zone) + "\t" + std::to_string(r.start) + "\t" + std::to_string(r.end) +
            "\t" + std::to_string(r.exitCode) + "\n";
  }
  return text;
}

bool ClientRuns::parse(const std::string& text, std::vector<ClientRun>& runs) {
  runs.clear();
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return false;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    ClientRun run;
    if (fields.size() != 5 || !unescape(fields[0], run.game) || !unescape(fields[1], run.zone) ||
        !number(fields[2], run.start) || !number(fields[3], run.end) || !number(fields[4], run.exitCode)) {
      return false;
    }
    runs.push_back(std::move(run));
  }
  // A file written by us ends with a line break; one without was cut.
  return text.empty() || text.back() == '\n';
}

void ClientRuns::load() {
  if (loaded_) return;
  loaded_ = true;
  std::error_code ec;
  if (!fs::exists(file_, ec)) return;
  auto text = kzu::platform::readFile(file_);
  if (text && parse(*text, runs_)) {
    if (runs_.size() > maxRuns_) runs_.erase(runs_.begin(), runs_.end() - static_cast<std::ptrdiff_t>(maxRuns_));
    return;
  }
  runs_.clear();
  fs::rename(file_, fs::path(file_.string() + ".damaged"), ec);
}

bool ClientRuns::add(const ClientRun& run) {
  std::lock_guard<std::mutex> lock(mutex_);
  load();
  runs_.push_back(run);
  if (runs_.size() > maxRuns_) runs_.erase(runs_.begin(), runs_.end() - static_cast<std::ptrdiff_t>(maxRuns_));
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  return kzu::platform::writeFileAtomic(file_, format(runs_));
}

bool ClientRuns::finish(const ClientRun& run) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    load();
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
  return add(run);
}

std::vector<ClientRun> ClientRuns::runs() {
  std::lock_guard<std::mutex> lock(mutex_);
  load();
  return runs_;
}

}  // namespace GameInterface
