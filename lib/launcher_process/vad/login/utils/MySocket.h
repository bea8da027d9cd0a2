// Sends framed packets on the session's current connection.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "lib/launcher_process/vad/login/utils/GateLink.h"

class CMySocket {
 public:
  // Installs the live connection (empty: disconnected).
  void SetConnection(std::shared_ptr<kzu::gate::GateLink> link);
  std::shared_ptr<kzu::gate::GateLink> Connection() const;
  bool IsConnected() const { return Connection() != nullptr; }

  // Frames a MakeMessage text (envelope when the gate asked for it, sequence
  // digit) and sends it. False when disconnected or the packet cannot be
  // framed. Only the identifier and the length reach the log, never the body.
  bool SendText(const std::string& text);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<kzu::gate::GateLink> link_;
};
