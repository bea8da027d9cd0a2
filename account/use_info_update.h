// Usage statistics: reports that a box started (or a user logged in), keyed by
// the machine code and the account id, and that a game was started. Reports
// are fire-and-forget POSTs with JSON bodies; replies are not looked at.
//
// The box-start report goes out at most once per process, whichever reporter
// sends it first; later reportBoxStart calls only refresh the machine code and
// account id that game reports carry. Those values are process-wide and
// guarded by one lock, so reporters on any thread may share them.
//
// Thread safety: every call may come from any thread. Destroying a reporter
// gives the reports already queued half a second to go out, then cuts off what
// is left, so it returns within a second even while the service hangs.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "download/AsyncHttp.h"

namespace kzu::account {

class use_info_update {
 public:
  // Accepted for the reports' shape; never called.
  using Callback = std::function<void(bool, const std::string&)>;

  // baseUrl: the statistics service (setup key 日志); empty sends nothing.
  // token: its bearer token (setup key 日志token).
  use_info_update(std::string baseUrl, std::string token);
  ~use_info_update();
  use_info_update(const use_info_update&) = delete;
  use_info_update& operator=(const use_info_update&) = delete;

  // Remembers both values process-wide; sends the box-start report when none
  // was sent yet in this process and the base address is set.
  void reportBoxStart(const std::string& personalId, const std::string& machineCode);
  // Sends a game report with the remembered machine code and account id.
  void reportGameStats(const std::string& name);

  void createGameBox(const std::string& machineCode, const std::string& personalId, const std::string& phoneNumber,
                     Callback callback = {});
  void createGameStats(const std::string& machineCode, const std::string& personalId, const std::string& name,
                       Callback callback = {});

 private:
  void send(const std::string& path, std::string body);

  const std::string baseUrl_;
  const std::string token_;
  std::unique_ptr<dl::AsyncHttp> http_;
};

}  // namespace kzu::account
