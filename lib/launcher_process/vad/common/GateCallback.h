// The results of a login gate session, as the gate client reports them to
// the adapter that owns it. The adapters' contract (GameInterface.h) hands
// the same interface on to the pages, so it keeps its name there.
//
// Notifications arrive on other threads (the gate client's loop and timer
// threads); implementers move to the UI thread themselves before touching a
// page.
#pragma once

#include <string>

namespace GameInterface {

class ICallback {
 public:
  virtual ~ICallback() = default;
  virtual void OnConnectChanged(bool connected) = 0;
  virtual void OnStatusReturn(bool L2Password, bool RandCodeReg, bool RandCodeGetPwd, bool RangCodeChgPwd) = 0;
  virtual void OnRegisterResult(bool success, int code, const std::string& text) = 0;
  virtual void OnGetPasswordResult(bool success, int code, const std::string& text, const std::string& error) = 0;
  virtual void OnChangePasswordResult(bool success, int code, const std::string& text) = 0;
  virtual void OnRandomCode(int value, const std::string& text) = 0;
};

}  // namespace GameInterface
