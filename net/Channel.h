// Something an event loop delivers readiness to. Called on the loop thread only.
#pragma once

namespace kzu::net {

class Channel {
 public:
  virtual ~Channel() = default;
  virtual void onSendReady() = 0;
  virtual void onRecvReady(bool willClose) = 0;
  virtual void onClose() = 0;
};

}  // namespace kzu::net
