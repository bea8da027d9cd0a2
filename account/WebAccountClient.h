// Client of the account web service: WeChat QR login (ask for a QR code, poll
// until the user has scanned and confirmed it, log in, fetch the user record)
// and real-name verification. HTTPS with JSON bodies through its own
// dl::AsyncHttp (4 workers); certificates are checked against the system store
// or the ca_bundle of kzu.ini.
//
// Create with std::make_shared and keep the shared pointer: requests and retries
// hold only a weak reference, so once the owner lets go, replies and retries
// that come later find the client gone and stop; nothing is polled any more.
// Letting go returns at once even while the service hangs: requests in flight
// are cut off and no callback runs afterwards.
//
// While the service fails, the flow asks again at most once a second (see
// RetryPacer) and says "重新请求二维码" once per failing stretch.
//
// One login flow at a time: start() begins a new flow, and whatever is left of
// an earlier one (a reply on its way, a poll waiting for its turn) ends there
// instead of polling beside the new flow.
//
// Threads: callbacks (QR code, login, real name) run on HTTP worker threads or
// on the retry thread, never on the caller's thread. The login flow runs one
// step at a time; the accessors may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "download/AsyncHttp.h"
#include "account/DelayedTaskRunner.h"
#include "account/RetryPacer.h"
#include "account/UserInfo.h"

namespace kzu::account {

class WebAccountClient : public std::enable_shared_from_this<WebAccountClient> {
 public:
  using QrCodeCallback = std::function<void(std::string url)>;
  using LoginCallback = std::function<void(std::string nameReal)>;
  // code 0 is success; a request that failed on the way or whose reply cannot
  // be read comes as -1 with a message.
  using RealNameCallback = std::function<void(int code, std::string message)>;

  // baseUrl: scheme, host and optional port, no trailing path; surrounding
  // blanks and line breaks are trimmed. The QR request names the account_host
  // of kzu.ini.
  explicit WebAccountClient(std::string baseUrl);
  WebAccountClient(std::string baseUrl, std::string accountHost);
  ~WebAccountClient();
  WebAccountClient(const WebAccountClient&) = delete;
  WebAccountClient& operator=(const WebAccountClient&) = delete;

  void setQrCodeCallback(QrCodeCallback callback);
  void setLoginCallback(LoginCallback callback);
  void setToken(std::string token);

  // With a token: fetch the user record (a rejected token leads to a new QR
  // code); without one: ask for a QR code and follow the login to its end.
  // Ends the flow an earlier start() began.
  void start();
  // Ends the current flow without a new one: its replies and polls find it
  // over, and nothing is asked until the next start().
  void stop();
  // Fetches the user record with `token`; success stores the user id and name
  // and calls the login callback. Otherwise, with requestQrOnFailure, starts
  // over with a new QR code.
  void getUserInfo(std::string token, bool requestQrOnFailure);
  // Submits a real-name check under the client's token.
  void realName(const std::string& name, const std::string& idCardNo, RealNameCallback callback);

  std::string token() const;
  // Decimal text of the user's id; empty until a user record arrived.
  std::string userIdText() const;
  // The user's verified name (`name_real`); empty when not verified.
  std::string name() const;
  UserInfo userInfo() const;
  const std::string& baseUrl() const { return baseUrl_; }

  static constexpr int32_t kRetryDelayMs = 10;
  static constexpr int32_t kPollDelayMs = kRetryDelayMs + 1000;

 private:
  using Flow = std::uint64_t;
  using Step = std::function<void(WebAccountClient&)>;
  using ReplyHandler = std::function<void(WebAccountClient&, dl::HttpError, const std::string&)>;

  // The steps of the login flow `flow`.
  void post_wxLoginCode(Flow flow);
  void pos_LoginCheck(Flow flow, const std::string& sceneId);
  void login(Flow flow, const std::string& sceneId);
  void fetchUserInfo(Flow flow, std::string token, bool requestQrOnFailure);
  bool current(Flow flow) const;
  Flow currentFlow() const;
  void later(Flow flow, int32_t delayMs, Step step);
  // Runs `step` after `normalMs`, or later while the service fails (the pacer).
  void next(Flow flow, int32_t normalMs, Step step);
  // Notes a reply for the pacer; true for the first failure of a stretch.
  bool noteReply(bool ok);
  // Wraps a reply handler so it runs only while the client still exists and
  // `flow` is still the current one.
  dl::HttpCallback inFlow(Flow flow, ReplyHandler handler);
  // The same for replies outside the login flow (real-name checks).
  dl::HttpCallback whileAlive(ReplyHandler handler);

  const std::string baseUrl_;
  const std::string accountHost_;

  mutable std::mutex mutex_;  // guards the fields below
  QrCodeCallback qrCodeCallback_;
  LoginCallback loginCallback_;
  std::string token_;
  std::string qrUrl_;
  int32_t sceneId_ = 0;
  Flow flow_ = 0;  // the login flow that may still act
  std::string userIdText_;
  UserInfo user_;
  RetryPacer pacer_;

  DelayedTaskRunner runner_;
  // Last member: destroyed first, so no reply handler is still running when
  // the fields above go.
  std::unique_ptr<dl::AsyncHttp> http_;
};

}  // namespace kzu::account
