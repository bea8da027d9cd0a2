// A page registered as "BoxMain" in place of the real main page: it records
// the messages it gets and opens no window of its own beyond the engine's.
#pragma once

#include <string>
#include <vector>

#include "ui/UIStudioExpand.h"

namespace kzu::ui::test {

struct MainPageStandIn : UIStudioExpand {
  struct Message {
    std::string name;
    void* data;
  };
  std::vector<Message> messages;
  bool init(void*) override;
  int onMessage(const char* msg, std::size_t len, void* data) override;
};

}  // namespace kzu::ui::test
