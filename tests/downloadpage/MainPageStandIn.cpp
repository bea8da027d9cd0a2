/*
 * Registers a "BoxMain" page that opens the main interface HTML at 640 by 400 and records each
 * message with its data pointer.
 */
#include "tests/downloadpage/MainPageStandIn.h"

#include "ui/PageManager.h"

namespace kzu::ui::test {
namespace {

PageRegistration<MainPageStandIn> registration("BoxMain");

}  // namespace

bool MainPageStandIn::init(void*) { return create_window("html/box_interface.html", 640, 400); }

int MainPageStandIn::onMessage(const char* msg, std::size_t len, void* data) {
  messages.push_back({msg != nullptr ? std::string(msg, len) : std::string(), data});
  return 0;
}

}  // namespace kzu::ui::test
