// The main page's selection, handed as message data (a ZoneRecord*) to the
// account pages, the download page and the logo page. Receivers copy it.
#pragma once

#include <string>

#include "game/catalogue/ServerEntry.h"

namespace kzu::ui {

struct ZoneRecord {
  int flag = -1;                  // engine kind of the selected game; -1 before any game
  std::string clientPath;         // UTF-8 path of the game client file (under lander/)
  std::string downloadUrl;        // the game's clientUrl
  std::string clientSha256;       // the game's clientSha256 (hex); empty: not checked
  long long clientSize = -1;      // the game's clientSize; -1: not checked
  kzu::game::ServerEntry server;  // the selected zone: host, port and the rest
};

}  // namespace kzu::ui
