// The zones of a shown server list are measured while it is shown: each zone's
// login gate, the median of three connects, again every kLatencyPeriodMs after
// a round ends. Choosing another game, a new setup or the page going away ends
// the measure; zone_latency=0 in kzu.ini keeps every zone untouched until it is
// clicked. The zone click keeps its own check.
#include <utility>

#include "game/catalogue/ServerListPage.h"
#include "ui/JsString.h"
#include "ui/pages/BoxMain.h"

namespace kzu::ui {
namespace {

// Each try is bounded like the zone check.
constexpr int kLatencyTryMs = 2000;
// Figures that come close together reach the page in one script.
constexpr int kLatencyFlushMs = 100;

std::string figuresScript(const std::string& pageName, const std::map<std::pair<int, int>, double>& figures) {
  std::string list = "[";
  for (const auto& [zone, ms] : figures) {
    const kzu::game::ZoneFigure figure = kzu::game::LatencyFigure(ms);
    if (list.size() > 1) list += ",";
    list += "[" + std::to_string(zone.first) + "," + std::to_string(zone.second) + ",'" + jsEscape(figure.text) +
            "','" + jsEscape(figure.css) + "']";
  }
  list += "]";
  return "if (window.setZoneFigures) window.setZoneFigures('" + jsEscape("server_list/" + pageName + ".html") + "'," +
         list + ");";
}

}  // namespace

std::optional<double> BoxMain::zone_latency(int group, int server) const {
  auto found = latency_.find({group, server});
  if (found == latency_.end()) return std::nullopt;
  return found->second;
}

void BoxMain::start_latency(const std::string& pageName) {
  stop_latency();
  if (!settings().zone_latency || groups_.empty()) return;
  latencyPage_ = pageName;
  latencyGame_ = currentGame_;
  measure_latency(latencyGeneration_);
}

void BoxMain::stop_latency() {
  ++latencyGeneration_;
  if (latencyRound_) latencyRound_->cancel();
  latencyRound_.reset();
  latencyPage_.clear();
  latencyGame_.clear();
  latency_.clear();
}

void BoxMain::measure_latency(std::uint32_t generation) {
  if (generation != latencyGeneration_ || latencyPage_.empty()) return;
  // Switched off meanwhile, or the list is no longer the one shown.
  if (!settings().zone_latency || latencyGame_ != currentGame_ || groups_.empty()) {
    stop_latency();
    return;
  }
  ++latencyGeneration_;
  ++latencyRounds_;
  generation = latencyGeneration_;
  // The zones the page draws, in list order.
  std::vector<LatencyTarget> targets;
  for (std::size_t g = 0; g < groups_.size() && targets.size() < kzu::game::kMaxDrawnServers; ++g) {
    const auto& servers = groups_[g].servers;
    for (std::size_t s = 0; s < servers.size() && targets.size() < kzu::game::kMaxDrawnServers; ++s)
      targets.push_back({static_cast<int>(g), static_cast<int>(s), servers[s].host, servers[s].portNumber()});
  }
  const PageLink<BoxMain> link = page_link<BoxMain>();
  latencyRound_ = LatencyRound::start(
      std::move(targets), kLatencyTryMs,
      [link, generation](const LatencyTarget& zone, double ms) {
        const int g = zone.group, s = zone.server;
        post(MAIN_WEBVIEW, [link, generation, g, s, ms] {
          if (BoxMain* page = link.get()) page->latency_figure(generation, g, s, ms);
        });
      },
      [link, generation] {
        post(MAIN_WEBVIEW, [link, generation] {
          if (BoxMain* page = link.get()) page->latency_round_done(generation);
        });
      });
}

void BoxMain::latency_figure(std::uint32_t generation, int group, int server, double ms) {
  if (generation != latencyGeneration_) return;
  latency_[{group, server}] = ms;
  if (latencyFlushQueued_) return;
  latencyFlushQueued_ = true;
  const PageLink<BoxMain> link = page_link<BoxMain>();
  post_delay(
      webview,
      [link] {
        if (BoxMain* page = link.get()) page->flush_latency();
      },
      kLatencyFlushMs);
}

void BoxMain::flush_latency() {
  latencyFlushQueued_ = false;
  if (latencyPage_.empty() || latency_.empty()) return;
  run(figuresScript(latencyPage_, latency_));
}

void BoxMain::latency_round_done(std::uint32_t generation) {
  if (generation != latencyGeneration_) return;
  latencyRound_.reset();
  const PageLink<BoxMain> link = page_link<BoxMain>();
  post_delay(
      webview,
      [link, generation] {
        if (BoxMain* page = link.get()) page->measure_latency(generation);
      },
      kLatencyPeriodMs);
}

}  // namespace kzu::ui
