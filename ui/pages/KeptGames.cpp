/*
 * Keeps a bounded, newest-first list of games in a text file that starts with a version header
 * line, one line per entry with six escaped tab-separated fields. format and parse convert between
 * the list and that text. The file is read lazily by load on the first call to any accessor. put
 * and remove change the list in memory and then rewrite the whole file through save.
 */
#include "ui/pages/KeptGames.h"

#include <optional>
#include <sstream>
#include <system_error>

#include "platform/Platform.h"
#include "support/Log.h"
#include "support/TabRecord.h"

namespace kzu::ui {
namespace fs = std::filesystem;
namespace {

constexpr const char* kHeader = "kzu kept games 1";
// A record from a game list is short; one far longer is not ours.
constexpr std::size_t kMaxFileBytes = 4u << 20;

}  // namespace

KeptGames::KeptGames(fs::path file, Key key, std::size_t maxEntries)
    : file_(std::move(file)), key_(key), max_(maxEntries) {}

KeptGames KeptGames::favourites() {
  return KeptGames(platform::mainFolder() / "favourites.txt", Key::Game, kMaxFavourites);
}

KeptGames KeptGames::recent() { return KeptGames(platform::mainFolder() / "recent.txt", Key::GameAndZone, kMaxRecent); }

std::string KeptGames::format(const std::vector<KeptGame>& entries) {
  std::string text = std::string(kHeader) + "\n";
  for (const auto& e : entries) {
    text += record::escape(e.game) + "\t" + record::escape(e.gameJson) + "\t" + record::escape(e.zone) + "\t" +
            record::escape(e.host) + "\t" + std::to_string(e.port) + "\t" + std::to_string(e.when) + "\n";
  }
  return text;
}

bool KeptGames::parse(const std::string& text, std::vector<KeptGame>& entries) {
  entries.clear();
  std::istringstream in(text);
  std::string line;
  // A missing or different header rejects the whole text, as does any bad line after it; blank
  // lines are skipped.
  if (!std::getline(in, line) || line != kHeader) return false;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> fields = record::fields(line);
    KeptGame e;
    if (fields.size() != 6 || !record::unescape(fields[0], e.game) || !record::unescape(fields[1], e.gameJson) ||
        !record::unescape(fields[2], e.zone) || !record::unescape(fields[3], e.host) ||
        !record::number(fields[4], e.port) || !record::number(fields[5], e.when) || e.game.empty()) {
      return false;
    }
    entries.push_back(std::move(e));
  }
  return true;
}

void KeptGames::load() {
  // loaded_ is set before reading, so a damaged file is tried and set aside once only.
  if (loaded_) return;
  loaded_ = true;
  std::error_code ec;
  if (!fs::exists(file_, ec)) return;
  const auto size = fs::file_size(file_, ec);
  std::optional<std::string> text;
  // A file over 4 MiB (4u << 20), or one whose size cannot be read, is treated like a text that
  // does not parse.
  if (!ec && size <= kMaxFileBytes) text = platform::readFile(file_);
  if (text && parse(*text, entries_)) {
    // A file holding more than the bound is cut to it: for example 12 lines in recent.txt with a
    // bound of 10 keep the first 10.
    if (entries_.size() > max_) entries_.resize(max_);
    return;
  }
  entries_.clear();
  fs::path aside = file_;
  aside += ".damaged";
  fs::rename(file_, aside, ec);
  kzu::log::warn("ui", "[KEPT] {} could not be read; set aside as {}, the list starts empty", file_.string(),
                 aside.string());
}

bool KeptGames::save() {
  if (platform::writeFileAtomic(file_, format(entries_))) return true;
  kzu::log::warn("ui", "[KEPT] could not write {}", file_.string());
  return false;
}

bool KeptGames::sameKey(const KeptGame& a, const KeptGame& b) const {
  if (a.game != b.game) return false;
  return key_ == Key::Game || (a.zone == b.zone && a.host == b.host && a.port == b.port);
}

const std::vector<KeptGame>& KeptGames::entries() {
  load();
  return entries_;
}

bool KeptGames::put(const KeptGame& entry) {
  load();
  // Erasing any entry with the same key before inserting keeps keys unique, so a game kept again
  // moves to the front instead of appearing twice.
  std::erase_if(entries_, [&](const KeptGame& e) { return sameKey(e, entry); });
  entries_.insert(entries_.begin(), entry);
  if (entries_.size() > max_) entries_.resize(max_);
  return save();
}

bool KeptGames::remove(const std::string& game) {
  load();
  // Matches only the game name, whatever the key, so every zone of that game leaves the recent
  // list too.
  std::erase_if(entries_, [&](const KeptGame& e) { return e.game == game; });
  return save();
}

bool KeptGames::has(const std::string& game) {
  load();
  for (const auto& e : entries_)
    if (e.game == game) return true;
  return false;
}

}  // namespace kzu::ui
