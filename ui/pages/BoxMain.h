// The box's main window. It lives for the whole run; closing it ends the
// message loop and with it the box.
#pragma once

#include "UIStudioExpand.h"

namespace kzu::app {
class UpdateManager;
}

namespace kzu::ui {

class BoxMain : public UIStudioExpand {
 public:
  static constexpr int kWidth = 1080;
  static constexpr int kHeight = 680;

  bool init(void* arg) override;
  int onMessage(const char* msg, std::size_t len, void* data) override;
  void onDocumentReady(mbWebFrameHandle frame) override;
  void onAlert(const char* text) override;
  bool onClose() override;
  void onJsQueryCallback(mbJsExecState es, std::int64_t queryId, int customMsg, const char* request) override;

 private:
  kzu::app::UpdateManager* update_ = nullptr;
};

}  // namespace kzu::ui
