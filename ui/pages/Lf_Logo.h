// The transparent splash shown while a game of engine kind 1 starts (the main
// window minimises itself meanwhile). Not modal.
#pragma once

#include "ui/UIStudioExpand.h"
#include "ui/pages/ZoneRecord.h"

namespace kzu::ui {

class Lf_Logo : public UIStudioExpand {
 public:
  static constexpr int kWidth = 658;
  static constexpr int kHeight = 391;

  bool init(void* arg) override;
  // Copies the zone record (data) of the game being started.
  int onMessage(const char* msg, std::size_t len, void* data) override;
  // "close" or "2" closes the splash.
  void onAlert(const char* text) override;

  const ZoneRecord& zone() const { return zone_; }

 private:
  ZoneRecord zone_;
};

}  // namespace kzu::ui
