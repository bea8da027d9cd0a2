/*
 * Runs the QR login as a chain of asynchronous HTTP steps: wxLoginCode returns a QR URL and scene
 * id, wxLoginCheck is polled until status 1, login trades the scene id for a token, and
 * getUserInfo stores the user record and calls the login callback. Every login reply handler is
 * wrapped by inFlow, which drops it once the client is gone or the flow number has moved on.
 * Retries and polls go through next(), which asks the RetryPacer for a delay and then runs the
 * step at once or queues it on the DelayedTaskRunner. Callbacks are copied under mutex_ and called
 * after it is released.
 */
#include "account/WebAccountClient.h"

#include "support/JsonObject.h"
#include "support/JsonText.h"
#include "support/Log.h"
#include "account/ServiceHeaders.h"
#include "support/Settings.h"

namespace kzu::account {
namespace {

constexpr int kWorkers = 4;

std::string trimmed(std::string s) {
  const char* blanks = " \t\r\n";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The envelope every reply shares: {"error": ...} fails; otherwise code (0 when
// absent) decides, and `data` carries the operation's fields.
struct Envelope {
  // Only readEnvelope sets this, so a reply whose transport failed, which handlers never pass to
  // readEnvelope, counts as a failure.
  bool ok = false;
  int32_t code = 0;
  std::string message;
  JsonObject data;
};

// An "error" member wins over any code, and a missing code stays 0: {"msg":"ok"} is a success with
// empty data, while {"code":401,"msg":"expired"} fails with that message.
void readEnvelope(const std::string& body, Envelope& reply) {
  JsonObject json;
  // A body that is not a JSON object (a proxy's error page, a cut-off reply)
  // is a failed reply, not an empty success.
  if (!json.Parse(body) || !json.IsObject()) {
    reply.message = "reply is not a JSON object";
    return;
  }
  if (json.KeyExist("error")) {
    reply.message = json.ValueAsString("error");
    return;
  }
  json.Get("code", reply.code);
  json.Get("msg", reply.message);
  // A `data` that is a string or an array is cleared, so the handlers' Get calls find nothing and
  // leave their defaults.
  if (json.Get("data", reply.data) && !reply.data.IsObject()) reply.data.Clear();
  reply.ok = reply.code == 0;
}

const char* outcome(bool ok) { return ok ? "SUCCESS" : "FAILED"; }

}  // namespace

// account_host is read from Settings::current() once, when the client is built.
WebAccountClient::WebAccountClient(std::string baseUrl)
    : WebAccountClient(std::move(baseUrl), Settings::current().account_host) {}

WebAccountClient::WebAccountClient(std::string baseUrl, std::string accountHost)
    : baseUrl_(trimmed(std::move(baseUrl))),
      accountHost_(std::move(accountHost)),
      http_(std::make_unique<dl::AsyncHttp>(kWorkers)) {
  // The body runs after every initializer, so Origin and Referer get the trimmed baseUrl_.
  http_->setHeaders(serviceHeaders(baseUrl_));
}

WebAccountClient::~WebAccountClient() = default;

void WebAccountClient::setQrCodeCallback(QrCodeCallback callback) {
  std::lock_guard lock(mutex_);
  qrCodeCallback_ = std::move(callback);
}

void WebAccountClient::setLoginCallback(LoginCallback callback) {
  std::lock_guard lock(mutex_);
  loginCallback_ = std::move(callback);
}

void WebAccountClient::setToken(std::string token) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

std::string WebAccountClient::token() const {
  std::lock_guard lock(mutex_);
  return token_;
}

std::string WebAccountClient::userIdText() const {
  std::lock_guard lock(mutex_);
  return userIdText_;
}

std::string WebAccountClient::name() const {
  std::lock_guard lock(mutex_);
  return user_.name_real;
}

UserInfo WebAccountClient::userInfo() const {
  std::lock_guard lock(mutex_);
  return user_;
}

// Holds only a weak_ptr, so a pending reply does not keep the client alive. weak_from_this is
// empty when the client is not owned by a shared_ptr, and then every reply is dropped. The HTTP
// status is ignored.
dl::HttpCallback WebAccountClient::whileAlive(ReplyHandler handler) {
  return [weak = weak_from_this(), handler = std::move(handler)](dl::HttpError error, long, const std::string& body) {
    if (auto self = weak.lock()) handler(*self, error, body);
  };
}

dl::HttpCallback WebAccountClient::inFlow(Flow flow, ReplyHandler handler) {
  return whileAlive(
      [flow, handler = std::move(handler)](WebAccountClient& self, dl::HttpError error, const std::string& body) {
        // The flow is checked when the reply arrives, not when the request was sent.
        if (self.current(flow)) handler(self, error, body);
      });
}

bool WebAccountClient::current(Flow flow) const {
  std::lock_guard lock(mutex_);
  return flow == flow_;
}

WebAccountClient::Flow WebAccountClient::currentFlow() const {
  std::lock_guard lock(mutex_);
  return flow_;
}

// The same two checks run when the timer fires, so a stop() or start() between queueing and firing
// discards the step.
void WebAccountClient::later(Flow flow, int32_t delayMs, Step step) {
  runner_.schedule(delayMs, [weak = weak_from_this(), flow, step = std::move(step)] {
    auto self = weak.lock();
    if (self && self->current(flow)) step(*self);
  });
}

bool WebAccountClient::noteReply(bool ok) {
  std::lock_guard lock(mutex_);
  if (ok) {
    pacer_.answered();
    return false;
  }
  // True only for the first failure after an answer, because RetryPacer::failed reports that.
  return pacer_.failed(RetryPacer::Clock::now());
}

// Example: after a failed reply a retry asks for 10 ms, but the pacer counts one second from that
// failure, so the step waits about 1000 ms. With no failure and 0 ms, the step runs at once.
void WebAccountClient::next(Flow flow, int32_t normalMs, Step step) {
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex_);
    delay = pacer_.delayBeforeNext(std::chrono::milliseconds(normalMs), RetryPacer::Clock::now());
  }
  // The step runs on the calling thread, outside mutex_, so it may take the lock itself.
  if (delay.count() <= 0) step(*this);
  else later(flow, static_cast<int32_t>(delay.count()), std::move(step));
}

void WebAccountClient::start() {
  Flow flow;
  std::string token;
  {
    // A new flow: replies and polls of the one before find it over.
    std::lock_guard lock(mutex_);
    // Bumping the number makes every handler and queued step of the earlier flow fail current().
    flow = ++flow_;
    token = token_;
  }
  if (!token.empty()) fetchUserInfo(flow, std::move(token), true);
  else post_wxLoginCode(flow);
}

void WebAccountClient::stop() {
  std::lock_guard lock(mutex_);
  ++flow_;
}

void WebAccountClient::post_wxLoginCode(Flow flow) {
  http_->postJson(baseUrl_ + "/api/index/wxLoginCode", {{"hostname", accountHost_}},
                  inFlow(flow, [flow](WebAccountClient& self, dl::HttpError error, const std::string& body) {
                    Envelope reply;
                    // On a transport error the envelope stays failed and the body is not read.
                    if (error == dl::HttpError::Ok) readEnvelope(body, reply);
                    if (self.noteReply(reply.ok)) kzu::log::info("account", "重新请求二维码");
                    if (!reply.ok) {
                      self.next(flow, kRetryDelayMs, [flow](WebAccountClient& c) { c.post_wxLoginCode(flow); });
                      return;
                    }
                    std::string url;
                    int32_t sceneId = 0;
                    reply.data.Get("url", url);
                    // Missing members leave an empty URL and scene id 0, which still goes on to
                    // polling.
                    reply.data.Get("scene_id", sceneId);
                    QrCodeCallback callback;
                    {
                      std::lock_guard lock(self.mutex_);
                      self.qrUrl_ = url;
                      self.sceneId_ = sceneId;
                      callback = self.qrCodeCallback_;
                    }
                    // Called outside mutex_, so the callback may use the accessors, which lock it.
                    if (callback) callback(url);
                    self.pos_LoginCheck(flow, std::to_string(sceneId));
                  }));
}

void WebAccountClient::pos_LoginCheck(Flow flow, const std::string& sceneId) {
  http_->postJson(baseUrl_ + "/api/index/wxLoginCheck", {{"scene_id", sceneId}},
                  inFlow(flow, [flow, sceneId](WebAccountClient& self, dl::HttpError error, const std::string& body) {
                    Envelope reply;
                    if (error == dl::HttpError::Ok) readEnvelope(body, reply);
                    self.noteReply(reply.ok);
                    int32_t status = 0;
                    // Only status 1 moves on to login; any other status, including a missing one
                    // read as 0, polls again after kPollDelayMs.
                    if (reply.ok) reply.data.Get("status", status);
                    if (reply.ok && status == 1) {
                      self.login(flow, sceneId);
                      return;
                    }
                    // Not scanned yet: ask about once a second; a failure: soon,
                    // but never faster than the pacer allows.
                    self.next(flow, reply.ok ? kPollDelayMs : kRetryDelayMs,
                              [flow, sceneId](WebAccountClient& c) { c.pos_LoginCheck(flow, sceneId); });
                  }));
}

void WebAccountClient::login(Flow flow, const std::string& sceneId) {
  http_->postJson(baseUrl_ + "/api/index/login", {{"login_yzm", sceneId}},
                  inFlow(flow, [flow](WebAccountClient& self, dl::HttpError error, const std::string& body) {
                    Envelope reply;
                    std::string token;
                    if (error == dl::HttpError::Ok) {
                      readEnvelope(body, reply);
                      kzu::log::info("account", "Login result: {}", outcome(reply.ok));
                    }
                    if (reply.ok) reply.data.Get("token", token);
                    // A login without a token is a failure too, or a service
                    // that keeps answering so would be asked in a tight loop.
                    self.noteReply(!token.empty());
                    // Goes back to a new QR code; noteReply(false) has just started the failing
                    // stretch, so the pacer turns the 0 ms into about a second.
                    if (token.empty()) {
                      self.next(flow, 0, [flow](WebAccountClient& c) { c.post_wxLoginCode(flow); });
                      return;
                    }
                    // Stored before the user record is fetched, so token() and realName() use the
                    // new token.
                    self.setToken(token);
                    self.fetchUserInfo(flow, std::move(token), true);
                  }));
}

void WebAccountClient::getUserInfo(std::string token, bool requestQrOnFailure) {
  // Runs under the flow current now without starting one; a later stop() or start() drops its
  // reply.
  fetchUserInfo(currentFlow(), std::move(token), requestQrOnFailure);
}

void WebAccountClient::fetchUserInfo(Flow flow, std::string token, bool requestQrOnFailure) {
  http_->get(baseUrl_ + "/api/index/getUserInfo",
             inFlow(flow,
                    [flow, requestQrOnFailure](WebAccountClient& self, dl::HttpError error, const std::string& body) {
                      Envelope reply;
                      if (error == dl::HttpError::Ok) {
                        readEnvelope(body, reply);
                        kzu::log::info("account", "UserInfo result: {}", outcome(reply.ok));
                      }
                      self.noteReply(reply.ok);
                      LoginCallback callback;
                      std::string name;
                      if (reply.ok) {
                        std::lock_guard lock(self.mutex_);
                        UserInfo user;
                        user.readFrom(reply.data);
                        // A fresh UserInfo replaces the whole record, so keys missing from this
                        // reply reset their fields instead of keeping old values.
                        self.user_ = user;
                        self.userIdText_ = std::to_string(user.id);
                        name = user.name_real;
                        callback = self.loginCallback_;
                      }
                      if (callback) {
                        callback(name);
                        return;
                      }
                      if (requestQrOnFailure)
                        self.next(flow, 0, [flow](WebAccountClient& c) { c.post_wxLoginCode(flow); });
                    }),
             {{"Token", token}});
}

void WebAccountClient::realName(const std::string& name, const std::string& idCardNo, RealNameCallback callback) {
  // Escaped, so a quote in the name stays inside its own member.
  const std::string body = jsonStringObject({{"name", name}, {"idCardNo", idCardNo}});
  // Tied to no flow, so stop() and start() do not drop it; the token is read now, when the request
  // is sent.
  http_->post(
      baseUrl_ + "/api/index/userRealName", body,
      whileAlive([callback = std::move(callback)](WebAccountClient&, dl::HttpError error, const std::string& reply) {
        if (!callback) return;
        if (error != dl::HttpError::Ok) {
          callback(-1, std::string("实名认证请求失败: ") + dl::httpErrorName(error));
          return;
        }
        JsonObject json;
        if (!json.Parse(reply) || !json.IsObject()) {
          callback(-1, "实名认证回复无法解析");
          return;
        }
        if (json.KeyExist("error")) {
          std::string text = json.ValueAsString("error");
          callback(-1, text.empty() ? "实名认证失败" : text);
          return;
        }
        // A reply without a code reports 0, which the callback treats as success.
        int32_t code = 0;
        std::string message;
        json.Get("code", code);
        json.Get("msg", message);
        callback(code, message);
      }),
      {{"Token", token()}});
}

}  // namespace kzu::account
