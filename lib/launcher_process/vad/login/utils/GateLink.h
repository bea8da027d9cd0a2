// The connection a login gate session writes to. The networking core's TCP
// connection stands behind it in the program; tests put a recorder there.
#pragma once

#include <functional>
#include <string>

namespace kzu::gate {

class GateLink {
 public:
  virtual ~GateLink() = default;
  // Queues bytes for sending; `sent` (may be empty) runs on the network
  // thread once they were handed to the system. Thread-safe.
  virtual void Send(std::string bytes, std::function<void()> sent) = 0;
  // Asks for the connection to be closed. Thread-safe; repeated calls are harmless.
  virtual void Close() = 0;
};

}  // namespace kzu::gate
