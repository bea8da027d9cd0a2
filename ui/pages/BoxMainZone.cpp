// A clicked zone: its server is probed with a TCP connect on a thread of its
// own; only the answer of the newest click (of the current game) is shown.
// Local zones are probed too: a connect on loopback costs nothing, and a dead
// local port must not read as success. A host name is resolved on the probe's
// thread, inside the same deadline.
#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include "ui/pages/BoxMain.h"
#include "ui/pages/BoxMainScripts.h"
#include "support/JsonObject.h"
#include "ui/JsString.h"
#include "ui/pages/ZoneProbe.h"

namespace kzu::ui {

extern std::atomic<int> zoneChecksRunning;

namespace {
constexpr int kZoneCheckTimeoutMs = 2000;
}  // namespace

void BoxMain::select_zone(const std::string& request) {
  JsonObject indices(request);
  std::int32_t g = -1, s = -1;
  if (!indices.IsArray() || !indices.Get(0, g) || !indices.Get(1, s)) return;
  if (currentGame_.empty()) return welcome_entry_chosen(g, s);
  if (groups_.empty()) return;
  if (g < 0 || static_cast<std::size_t>(g) >= groups_.size()) return;
  const auto& servers = groups_[static_cast<std::size_t>(g)].servers;
  if (s < 0 || static_cast<std::size_t>(s) >= servers.size()) return;

  zone_.server = servers[static_cast<std::size_t>(s)];
  if (zone_.flag == 1) return blue_zone_chosen();
  run(boxmain::kButtonsDisabled);
  run(boxmain::hintScript(boxmain::kHintConnecting, boxmain::kBlue));
  const std::uint32_t attempt = ++attempt_;
  const std::string host = zone_.server.host;
  const std::uint16_t port = zone_.server.portNumber();

  const PageLink<BoxMain> link = page_link<BoxMain>();
  ++zoneChecksRunning;
  try {
    std::thread([link, attempt, host, port] {
      const ZoneAnswer answer = probeZone(host, port, kZoneCheckTimeoutMs);
      if (answer == ZoneAnswer::NoName) console("[ZONE] host name does not resolve: " + host);
      post(MAIN_WEBVIEW, [link, attempt, answer] {
        if (BoxMain* page = link.get()) page->zone_answered(attempt, answer);
      });
      --zoneChecksRunning;
    }).detach();
  } catch (const std::exception&) {
    --zoneChecksRunning;
    zone_answered(attempt, ZoneAnswer::Refused);
  }
}

void BoxMain::zone_answered(std::uint32_t attempt, ZoneAnswer answer) {
  if (attempt != attempt_) return;  // a newer click or another game since
  if (answer == ZoneAnswer::Reachable) {
    run(boxmain::hintScript(boxmain::kHintConnected, boxmain::kGreen));
    run(boxmain::kButtonsEnabled);
  } else {
    // A server that is down and one that is overloaded or cut off call for different patience.
    run(boxmain::hintScript(answer == ZoneAnswer::NoAnswer ? boxmain::kHintNoAnswer : boxmain::kHintFailed,
                            boxmain::kRed));
  }
}

void BoxMain::blue_zone_chosen() {
  // The client of this kind connects by itself: nothing to probe, but the
  // player sees the zone was taken.
  run(boxmain::hintScript(std::string(boxmain::kHintZoneChosen) + zone_.server.title, boxmain::kGreen));
}

void BoxMain::welcome_entry_chosen(std::int32_t group, std::int32_t server) {
  if (!setupLoaded_ || group < 0 || server < 0) return;
  const kzu::game::ServerListPage welcome = setup_->welcome_page();
  if (static_cast<std::size_t>(group) >= welcome.groups.size()) return;
  const auto& servers = welcome.groups[static_cast<std::size_t>(group)].servers;
  if (static_cast<std::size_t>(server) >= servers.size()) return;
  const kzu::game::ServerEntry& entry = servers[static_cast<std::size_t>(server)];
  wantedZone_ = WantedZone{false, "", entry.title, entry.host, entry.portNumber()};
  // The games are known only to the game list pages: the one that has the
  // game named at the start of the entry chooses it as a click would.
  run("window.pickGameOf('" + jsEscape(entry.title) + "');");
}

void BoxMain::choose_wanted_zone() {
  if (!wantedZone_) return;
  const WantedZone wanted = *std::exchange(wantedZone_, std::nullopt);
  // Another game was chosen meanwhile: the wish no longer counts.
  const bool sameGame =
      wanted.kept ? wanted.game == currentGame_ : !currentGame_.empty() && wanted.title.rfind(currentGame_, 0) == 0;
  if (!sameGame) return;
  const std::string& t = wanted.title;
  // The zone's title first (a welcome entry ends with it), then its address alone.
  auto titled = [&](const kzu::game::ServerEntry& zone) {
    if (wanted.kept) return zone.title == t;
    return !zone.title.empty() && t.size() >= currentGame_.size() + zone.title.size() &&
           t.compare(t.size() - zone.title.size(), zone.title.size(), zone.title) == 0;
  };
  auto atAddress = [&](const kzu::game::ServerEntry& zone) {
    return zone.host == wanted.host && zone.portNumber() == wanted.port;
  };
  std::optional<std::pair<std::size_t, std::size_t>> found;
  for (int pass = 0; pass < 2 && !found; ++pass) {
    for (std::size_t g = 0; g < groups_.size() && !found; ++g) {
      const auto& servers = groups_[g].servers;
      for (std::size_t s = 0; s < servers.size() && !found; ++s) {
        const bool byTitle = wanted.kept ? atAddress(servers[s]) && titled(servers[s]) : titled(servers[s]);
        if (pass == 0 ? byTitle : atAddress(servers[s])) found = std::make_pair(g, s);
      }
    }
  }
  if (!found) {
    if (wanted.kept) console("[KEPT] the zone " + t + " of " + wanted.game + " is no longer in its list");
    return;
  }
  const std::string g = std::to_string(found->first), s = std::to_string(found->second);
  if (!wanted.kept) return select_zone("[" + g + "," + s + "]");
  // A kept zone is marked in the list; a client that connects by itself needs no probe.
  if (zone_.flag != 1) select_zone("[" + g + "," + s + "]");
  run("if (window.markZone) window.markZone(" + g + "," + s + ");");
}

}  // namespace kzu::ui
