// The player's own lists of (game, zone): the games kept with the star
// (favourites.txt) and the ones last started (recent.txt), both in the main
// folder. Each entry holds the game's record as its game list sent it, so a
// click can choose it again as if picked by hand.
//
// A file is rewritten whole through a temp file on each change and holds at
// most its bound of entries, newest first. A file that cannot be read back is
// set aside (renamed *.damaged, with a log line) and the list starts empty.
//
// Threads: the UI thread (one object per file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kzu::ui {

struct KeptGame {
  std::string game;      // the game's name
  std::string gameJson;  // its record from the game list
  std::string zone;      // the zone's title
  std::string host;      // the zone's login gate
  std::uint16_t port = 0;
  std::int64_t when = 0;  // seconds since 1970: kept, or last started
  bool operator==(const KeptGame&) const = default;
};

class KeptGames {
 public:
  // Favourites keep one entry per game (with its last zone); the recent list
  // one per game and zone.
  enum class Key { Game, GameAndZone };
  static constexpr std::size_t kMaxFavourites = 200;
  static constexpr std::size_t kMaxRecent = 10;

  KeptGames(std::filesystem::path file, Key key, std::size_t maxEntries);
  static KeptGames favourites();
  static KeptGames recent();

  // Newest first, read from the file on first use.
  const std::vector<KeptGame>& entries();
  // Puts the entry first, in place of one with the same key. False when the
  // file could not be written (the list in memory has it still).
  bool put(const KeptGame& entry);
  // Removes the entries of that game; false when the file could not be written.
  bool remove(const std::string& game);
  bool has(const std::string& game);

  static std::string format(const std::vector<KeptGame>& entries);
  // False for a text that is not such a list.
  static bool parse(const std::string& text, std::vector<KeptGame>& entries);

 private:
  void load();
  bool save();
  bool sameKey(const KeptGame& a, const KeptGame& b) const;
  std::filesystem::path file_;
  Key key_;
  std::size_t max_;
  bool loaded_ = false;
  std::vector<KeptGame> entries_;
};

}  // namespace kzu::ui
