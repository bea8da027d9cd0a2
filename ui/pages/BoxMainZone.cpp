// A clicked zone: its server is probed with a TCP connect on a thread of its
// own; only the answer of the newest click (of the current game) is shown.
// Local zones are probed too: a connect on loopback costs nothing, and a dead
// local port must not read as success. A host name is resolved on the probe's
// thread, inside the same deadline.
#include <atomic>
#include <thread>

#include "ui/pages/BoxMain.h"
#include "ui/pages/BoxMainScripts.h"
#include "support/JsonObject.h"
#include "ui/pages/ZoneProbe.h"

namespace kzu::ui {

extern std::atomic<int> zoneChecksRunning;

namespace {
constexpr int kZoneCheckTimeoutMs = 2000;
}  // namespace

void BoxMain::select_zone(const std::string& request) {
  if (zone_.flag == 1 || groups_.empty()) return;
  JsonObject indices(request);
  std::int32_t g = -1, s = -1;
  if (!indices.IsArray() || !indices.Get(0, g) || !indices.Get(1, s)) return;
  if (g < 0 || static_cast<std::size_t>(g) >= groups_.size()) return;
  const auto& servers = groups_[static_cast<std::size_t>(g)].servers;
  if (s < 0 || static_cast<std::size_t>(s) >= servers.size()) return;

  zone_.server = servers[static_cast<std::size_t>(s)];
  run(boxmain::kButtonsDisabled);
  run(boxmain::hint_script(boxmain::kHintConnecting, boxmain::kBlue));
  const std::uint32_t attempt = ++attempt_;
  const std::string host = zone_.server.host;
  const std::uint16_t port = zone_.server.portNumber();

  const std::uint64_t instance = instance_;
  ++zoneChecksRunning;
  try {
    std::thread([instance, attempt, host, port] {
      const ZoneAnswer answer = probe_zone(host, port, kZoneCheckTimeoutMs);
      if (answer == ZoneAnswer::NoName) console("[ZONE] host name does not resolve: " + host);
      post(MAIN_WEBVIEW, [instance, attempt, answer] {
        if (BoxMain* page = live(instance)) page->zone_answered(attempt, answer);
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
    run(boxmain::hint_script(boxmain::kHintConnected, boxmain::kGreen));
    run(boxmain::kButtonsEnabled);
  } else {
    // A server that is down and one that is overloaded or cut off call for different patience.
    run(boxmain::hint_script(answer == ZoneAnswer::NoAnswer ? boxmain::kHintNoAnswer : boxmain::kHintFailed,
                             boxmain::kRed));
  }
}

}  // namespace kzu::ui
