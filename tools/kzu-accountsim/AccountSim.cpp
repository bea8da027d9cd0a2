/*
 * Runs an HTTPS account service on cpp-httplib for tests: a QR-code login made of scenes and
 * sessions, user info, a real-name check and two stats endpoints, plus admin routes for confirming
 * scans, injecting faults and reading what clients sent. start() builds the TLS server, routes()
 * wraps every service handler in recordAndFault, and listening runs on thread_. All mutable state
 * lives in Impl behind its one mutex. A login needs this order: wxLoginCode makes a scene,
 * wxLoginCheck polls until the scene is confirmed (by polls, /wx/scan or confirm), login turns it
 * into a token once, and that token gates getUserInfo and userRealName.
 */
#include "tools/kzu-accountsim/AccountSim.h"

#include <cjson/cJSON.h>
#include <httplib.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>

namespace kzu::sim {
namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Parses by length, so the body needs no terminating NUL; text that is not JSON gives a null Json,
// which member() and sceneOf() accept as "no members".
Json parse(const std::string& text) { return Json(cJSON_ParseWithLength(text.data(), text.size()), cJSON_Delete); }

Json object() { return Json(cJSON_CreateObject(), cJSON_Delete); }

// Falls back to "{}" when cJSON cannot print, so replies are never empty.
std::string print(const Json& json) {
  char* text = cJSON_PrintUnformatted(json.get());
  std::string out = text ? text : "{}";
  cJSON_free(text);
  return out;
}

// A string member of a request body; nullopt-like empty flag through `found`.
std::string member(const cJSON* body, const char* name, bool* found = nullptr) {
  // Empty for a missing body, a missing member or a non-string member; `found` is true only for a
  // string, so an empty string counts as present while a number does not.
  const cJSON* m = body ? cJSON_GetObjectItemCaseSensitive(body, name) : nullptr;
  if (found) *found = cJSON_IsString(m);
  return cJSON_IsString(m) && m->valuestring ? m->valuestring : "";
}

// Builds the envelope every service reply uses, e.g. reply(0, "ok") gives {"code":0,"msg":"ok"};
// `data` is released into the envelope, so deleting `r` frees it as well.
std::string reply(int code, const std::string& msg, Json data = Json(nullptr, cJSON_Delete)) {
  Json r = object();
  cJSON_AddNumberToObject(r.get(), "code", code);
  cJSON_AddStringToObject(r.get(), "msg", msg.c_str());
  if (data) cJSON_AddItemToObject(r.get(), "data", data.release());
  return print(r);
}

void sendJson(httplib::Response& res, const std::string& body, int status = 200) {
  res.status = status;
  res.set_content(body, "application/json; charset=utf-8");
}

// Turns 16 random bytes into 32 lowercase hex characters, high nibble first, e.g. byte 0xA7
// becomes "a7".
std::string randomToken() {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Compares names case-insensitively and returns the first match; a header sent empty and one never
// sent both give "".
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return {};
}

// Counts every header with that name, so a test can see whether one was sent twice.
int RecordedRequest::headerCount(const std::string& name) const {
  return static_cast<int>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == lower(name); }));
}

// The 17 digits are weighted and summed, and the sum modulo 11 picks the check character; e.g. a
// sum of 167 gives 167 % 11 = 2, so the 18th character must be 'X' or 'x', since it is upper-cased
// before comparing.
bool isValidIdCardNumber(const std::string& number) {
  static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  static const char checks[] = "10X98765432";
  if (number.size() != 18) return false;
  int sum = 0;
  for (int i = 0; i < 17; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(number[i]))) return false;
    sum += (number[i] - '0') * weights[i];
  }
  return std::toupper(static_cast<unsigned char>(number[17])) == checks[sum % 11];
}

struct AccountSim::Impl {
  // State of one QR code: how often it was polled, whether a scan confirmed it, and whether a
  // login already consumed it.
  struct Scene {
    int polls = 0;
    bool confirmed = false;
    bool used = false;
  };

  explicit Impl(const SimOptions& o) : options(o) {}

  const SimOptions options;
  std::unique_ptr<httplib::SSLServer> server;

  mutable std::mutex mutex;
  std::condition_variable shutdownWake;
  bool shutdown = false;
  std::vector<RecordedRequest> records;
  std::map<int32_t, Scene> scenes;
  // Scene ids start at 1000 and only grow, so the highest id is always the newest scene and ids
  // are never reused.
  int32_t nextScene = 1000;
  // Each login is a session of its own: a token, whether it is still valid,
  // and the name its real-name check verified (the configured one at first),
  // so one player's check does not verify the next player who scans.
  struct Session {
    bool valid = true;
    std::string nameReal;
  };
  std::map<std::string, Session> tokens;
  // Queued faults answer one request each, front first; a lasting fault for the same path wins
  // over the queue and is never consumed.
  std::map<std::string, std::vector<Fault>> faults;
  std::map<std::string, Fault> lastingFaults;
  // Set by stop(): hanging and trickling replies end.
  bool stopping = false;
  std::condition_variable stopWake;

  // Waits up to `d`; true when the simulator is stopping.
  bool stopsWithin(std::chrono::milliseconds d) {
    // Takes the mutex itself, so callers must not hold it; returns at once if stop() already ran.
    std::unique_lock lock(mutex);
    return stopWake.wait_for(lock, d, [this] { return stopping; });
  }

  // ---- helpers that expect the lock ----------------------------------------

  // The session of a valid token; null otherwise.
  Session* session(const std::string& token) {
    // Invalidated tokens stay in the map, so a rejected token still finds its entry but is refused
    // here.
    auto it = tokens.find(token);
    return !token.empty() && it != tokens.end() && it->second.valid ? &it->second : nullptr;
  }

  // Every field is fixed except id, from the options, and name_real, from this session.
  Json userData(const Session& session) const {
    Json d = object();
    cJSON_AddNumberToObject(d.get(), "id", options.userId);
    cJSON_AddNumberToObject(d.get(), "pid", 0);
    cJSON_AddNumberToObject(d.get(), "level", 1);
    cJSON_AddNumberToObject(d.get(), "level_day", 30);
    cJSON_AddStringToObject(d.get(), "level_start_time", "2026-01-01 00:00:00");
    cJSON_AddNumberToObject(d.get(), "status", 1);
    cJSON_AddStringToObject(d.get(), "login_ip", "127.0.0.1");
    cJSON_AddStringToObject(d.get(), "phone", "13800000000");
    cJSON_AddStringToObject(d.get(), "name_real", session.nameReal.c_str());
    cJSON_AddStringToObject(d.get(), "money", "12.50");
    cJSON_AddStringToObject(d.get(), "money_zs", "0.00");
    cJSON_AddNumberToObject(d.get(), "score", 100);
    cJSON_AddNumberToObject(d.get(), "score_fl", 0);
    cJSON_AddNumberToObject(d.get(), "score_hy", 0);
    cJSON_AddStringToObject(d.get(), "money_real", "0.00");
    cJSON_AddNumberToObject(d.get(), "transfer", 0);
    cJSON_AddNumberToObject(d.get(), "login_num", 7);
    cJSON_AddStringToObject(d.get(), "createdAt", "2026-01-01T00:00:00.000Z");
    cJSON_AddStringToObject(d.get(), "updatedAt", "2026-01-02T00:00:00.000Z");
    return d;
  }

  // ---- the service ------------------------------------------------------------

  // Records the request; true when a fault answered it instead.
  bool recordAndFault(const httplib::Request& req, httplib::Response& res) {
    // Every request is recorded before any fault is considered, so faulted calls show up in
    // requests() too. The lock is released before the switch so a Hang or Trickle does not block
    // other requests.
    Fault fault;
    {
      std::lock_guard lock(mutex);
      RecordedRequest r{std::chrono::steady_clock::now(), req.method, req.path, req.body, {}};
      for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
      records.push_back(std::move(r));
      auto lasting = lastingFaults.find(req.path);
      auto it = faults.find(req.path);
      if (lasting != lastingFaults.end()) {
        fault = lasting->second;
      } else if (it != faults.end() && !it->second.empty()) {
        fault = it->second.front();
        it->second.erase(it->second.begin());
      } else {
        return false;
      }
    }
    switch (fault) {
      // Answers HTTP 200 with a body that has no code member.
      case Fault::ErrorMember: sendJson(res, R"({"error":"service busy"})"); break;
      // HTTP 500 with an HTML body rather than JSON.
      case Fault::ServerError:
        res.status = 500;
        res.set_content("<html><body>502 Bad Gateway</body></html>", "text/html");
        break;
      // Keeps the default status and sends a body that is not valid JSON.
      case Fault::Garbage: res.set_content("<html>not json", "text/html"); break;
      case Fault::ErrorCode: sendJson(res, reply(500, "服务器繁忙")); break;
      case Fault::Hang:
        // Holds the connection for up to a minute, or until stop(), then answers 503 with no body.
        stopsWithin(std::chrono::minutes(1));
        res.status = 503;
        break;
      case Fault::Trickle:
        // Writes one space every 200 ms; returning false once stopping ends the chunked reply.
        res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
          if (stopsWithin(std::chrono::milliseconds(200))) return false;
          return sink.write(" ", 1);
        });
        break;
    }
    return true;
  }

  void wxLoginCode(const httplib::Request& req, httplib::Response& res) {
    Json body = parse(req.body);
    const std::string host = member(body.get(), "hostname");
    // A missing hostname is reported only in the JSON code; the HTTP status stays 200.
    if (host.empty()) return sendJson(res, reply(400, "缺少hostname"));
    std::lock_guard lock(mutex);
    const int32_t id = nextScene++;
    scenes[id] = {};
    Json d = object();
    // With the hostname set to this simulator's own host:port, opening this URL reaches the
    // /wx/scan route below and confirms the scene.
    const std::string url = "https://" + host + "/wx/scan?scene_id=" + std::to_string(id);
    cJSON_AddStringToObject(d.get(), "url", url.c_str());
    cJSON_AddNumberToObject(d.get(), "scene_id", id);
    sendJson(res, reply(0, "ok", std::move(d)));
  }

  Scene* sceneOf(const cJSON* body, const char* name) {
    const std::string text = member(body, name);
    // Only up to nine plain digits are accepted, so stoi never overflows (999999999 fits in int32)
    // and signs or blanks are refused.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return nullptr;
    auto it = scenes.find(std::stoi(text));
    return it == scenes.end() ? nullptr : &it->second;
  }

  void wxLoginCheck(const httplib::Request& req, httplib::Response& res) {
    Json body = parse(req.body);
    std::lock_guard lock(mutex);
    Scene* scene = sceneOf(body.get(), "scene_id");
    if (!scene) return sendJson(res, reply(404, "二维码不存在"));
    ++scene->polls;
    // With confirmAfterPolls at 3, the third poll confirms; at 0 or below, only /wx/scan or
    // confirm() can confirm.
    if (options.confirmAfterPolls > 0 && scene->polls >= options.confirmAfterPolls) scene->confirmed = true;
    Json d = object();
    cJSON_AddNumberToObject(d.get(), "status", scene->confirmed ? 1 : 0);
    sendJson(res, reply(0, scene->confirmed ? "已确认" : "等待扫码", std::move(d)));
  }

  void login(const httplib::Request& req, httplib::Response& res) {
    Json body = parse(req.body);
    std::lock_guard lock(mutex);
    Scene* scene = sceneOf(body.get(), "login_yzm");
    Json d = object();
    // Unknown, unconfirmed and already used scenes all get code 1 with status 0 and an empty
    // token.
    if (!scene || !scene->confirmed || scene->used) {
      cJSON_AddNumberToObject(d.get(), "status", 0);
      cJSON_AddStringToObject(d.get(), "token", "");
      return sendJson(res, reply(1, "二维码已失效", std::move(d)));
    }
    scene->used = true;  // one login per scan
    const std::string token = randomToken();
    // Each session starts with the configured verified name, independent of any earlier session.
    tokens[token] = Session{true, options.verifiedName};
    cJSON_AddNumberToObject(d.get(), "status", 1);
    cJSON_AddStringToObject(d.get(), "token", token.c_str());
    sendJson(res, reply(0, "登录成功", std::move(d)));
  }

  void getUserInfo(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // Reads the token from the Token header, not from the body.
    const Session* user = session(req.get_header_value("Token"));
    if (!user) return sendJson(res, reply(401, "登录已失效"));
    sendJson(res, reply(0, "ok", userData(*user)));
  }

  void userRealName(const httplib::Request& req, httplib::Response& res) {
    Json body = parse(req.body);
    std::lock_guard lock(mutex);
    Session* user = session(req.get_header_value("Token"));
    if (!user) return sendJson(res, reply(401, "登录已失效"));
    bool hasName = false, hasId = false;
    const std::string name = member(body.get(), "name", &hasName);
    const std::string id = member(body.get(), "idCardNo", &hasId);
    // The session check runs first, so a bad token gets 401 before the body is looked at; the body
    // must be an object with exactly two string members, so any extra member gives 400.
    if (!cJSON_IsObject(body.get()) || !hasName || !hasId || cJSON_GetArraySize(body.get()) != 2)
      return sendJson(res, reply(400, "参数错误"));
    if (name.empty()) return sendJson(res, reply(1, "姓名不能为空"));
    if (!isValidIdCardNumber(id)) return sendJson(res, reply(1, "身份证号码格式错误"));
    // Only this session's name changes; other sessions keep theirs.
    user->nameReal = name;
    sendJson(res, reply(0, "认证成功"));
  }

  void gameBox(const httplib::Request& req, httplib::Response& res) { stats(req, res, "phone_number"); }
  void gameStats(const httplib::Request& req, httplib::Response& res) { stats(req, res, "name"); }

  void stats(const httplib::Request& req, httplib::Response& res, const char* third) {
    // Only the stats routes use real HTTP statuses for errors; the bearer token must match
    // exactly, including case.
    if (req.get_header_value("Authorization") != "Bearer " + options.statsToken)
      return sendJson(res, reply(401, "unauthorized"), 401);
    Json body = parse(req.body);
    bool a = false, b = false, c = false;
    member(body.get(), "machine_code", &a);
    member(body.get(), "personal_id", &b);
    member(body.get(), third, &c);
    // All three members must be strings; their values are not checked.
    if (!a || !b || !c) return sendJson(res, reply(400, "bad body"), 400);
    sendJson(res, reply(0, "ok"));
  }

  // Only wakes waitForShutdown; the server keeps serving.
  void requestShutdown() {
    std::lock_guard lock(mutex);
    shutdown = true;
    shutdownWake.notify_all();
  }

  // ---- admin --------------------------------------------------------------------

  bool confirm(int32_t sceneId) {
    std::lock_guard lock(mutex);
    // A negative id picks the newest scene; with no scenes at all, the lookup below fails.
    if (sceneId < 0 && !scenes.empty()) sceneId = scenes.rbegin()->first;
    auto it = scenes.find(sceneId);
    if (it == scenes.end()) return false;
    it->second.confirmed = true;
    return true;
  }

  // An empty path lists every record; otherwise only exact path matches are listed.
  std::string recordsJson(const std::string& path) const {
    Json list(cJSON_CreateArray(), cJSON_Delete);
    std::lock_guard lock(mutex);
    for (const auto& r : records) {
      if (!path.empty() && r.path != path) continue;
      cJSON* item = cJSON_CreateObject();
      cJSON_AddStringToObject(item, "method", r.method.c_str());
      cJSON_AddStringToObject(item, "path", r.path.c_str());
      cJSON_AddStringToObject(item, "body", r.body.c_str());
      cJSON* headers = cJSON_AddObjectToObject(item, "headers");
      for (const auto& [k, v] : r.headers) cJSON_AddStringToObject(headers, k.c_str(), v.c_str());
      cJSON_AddItemToArray(list.get(), item);
    }
    return print(list);
  }

  void routes() {
    auto& s = *server;
    using Handler = void (Impl::*)(const httplib::Request&, httplib::Response&);
    // The body is read only once routing picked a handler, so requests are
    // recorded here rather than before routing.
    auto serve = [this](Handler handler) {
      // Recording happens inside the routed handler because the body is only available there; the
      // real handler runs only when no fault answered.
      return [this, handler](const httplib::Request& req, httplib::Response& res) {
        if (!recordAndFault(req, res)) (this->*handler)(req, res);
      };
    };
    s.Post("/api/index/wxLoginCode", serve(&Impl::wxLoginCode));
    s.Post("/api/index/wxLoginCheck", serve(&Impl::wxLoginCheck));
    s.Post("/api/index/login", serve(&Impl::login));
    s.Get("/api/index/getUserInfo", serve(&Impl::getUserInfo));
    s.Post("/api/index/userRealName", serve(&Impl::userRealName));
    s.Post("/api/game-box", serve(&Impl::gameBox));
    s.Post("/api/game-stats", serve(&Impl::gameStats));
    // Admin calls answer GET as well, so a browser or a bare curl can make them.
    auto admin = [&s](const char* path, httplib::Server::Handler handler) {
      s.Get(path, handler);
      s.Post(path, std::move(handler));
    };
    // The address inside the QR code, when the code names this simulator
    // (hostname = its own host:port): opening it is the phone's scan.
    s.Get("/wx/scan", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string id = req.get_param_value("scene_id");
      // Checked before atoi so that signs, letters or overlong ids give 404 instead of a wrong
      // scene.
      const bool ok = !id.empty() && id.size() <= 9 && id.find_first_not_of("0123456789") == std::string::npos &&
                      confirm(std::atoi(id.c_str()));
      res.status = ok ? 200 : 404;
      res.set_content(ok ? "<!DOCTYPE html><meta charset=\"utf-8\"><p>已扫码，已确认登录</p>"
                         : "<!DOCTYPE html><meta charset=\"utf-8\"><p>二维码不存在</p>",
                      "text/html; charset=utf-8");
    });
    admin("/admin/confirm", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string id = req.get_param_value("scene_id");
      // Without scene_id, confirms the newest scene.
      const bool ok = confirm(id.empty() ? -1 : std::atoi(id.c_str()));
      sendJson(res, reply(ok ? 0 : 404, ok ? "confirmed" : "no such scene"), ok ? 200 : 404);
    });
    admin("/admin/fault", [this](const httplib::Request& req, httplib::Response& res) {
      static const std::map<std::string, Fault> kinds{{"error", Fault::ErrorMember}, {"500", Fault::ServerError},
                                                      {"garbage", Fault::Garbage},   {"code", Fault::ErrorCode},
                                                      {"hang", Fault::Hang},         {"trickle", Fault::Trickle}};
      auto kind = kinds.find(req.get_param_value("kind"));
      const std::string path = req.get_param_value("path");
      // count=always sets a lasting fault; otherwise count must be positive, e.g. count=3&kind=500
      // makes the next three requests to that path answer 500. atoi("always") is 0, which is why
      // `always` is tested separately.
      const bool always = req.get_param_value("count") == "always";
      const int count = std::atoi(req.get_param_value("count").c_str());
      if (kind == kinds.end() || (count <= 0 && !always) || path.empty())
        return sendJson(res, reply(400, "path, count>0|always and kind=error|500|garbage|code|hang|trickle"), 400);
      std::lock_guard lock(mutex);
      if (always) lastingFaults[path] = kind->second;
      else faults[path].insert(faults[path].end(), count, kind->second);
      sendJson(res, reply(0, "ok"));
    });
    admin("/admin/heal", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      // Clears only the lasting fault; queued faults for the path stay.
      lastingFaults.erase(req.get_param_value("path"));
      sendJson(res, reply(0, "ok"));
    });
    admin("/admin/reject-tokens", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      // Tokens are kept but marked invalid, so every existing session gets 401 from then on.
      for (auto& [token, user] : tokens) user.valid = false;
      sendJson(res, reply(0, "ok"));
    });
    admin("/redirect", [](const httplib::Request& req, httplib::Response& res) {
      const std::string code = req.get_param_value("code");
      // Any code other than 301, 303, 307 or 308 (including none) gives 302; Location is taken
      // from `to` exactly as given.
      res.status = code == "301" || code == "303" || code == "307" || code == "308" ? std::atoi(code.c_str()) : 302;
      res.set_header("Location", req.get_param_value("to"));
    });
    // Registered for GET only, unlike the other admin routes.
    s.Get("/admin/records", [this](const httplib::Request& req, httplib::Response& res) {
      sendJson(res, recordsJson(req.get_param_value("path")));
    });
    admin("/admin/shutdown", [this](const httplib::Request&, httplib::Response& res) {
      // The reply is set before the shutdown flag, so the caller still gets "bye"; the server
      // keeps running until stop().
      sendJson(res, reply(0, "bye"));
      requestShutdown();
    });
  }
};

AccountSim::AccountSim(SimOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>(options_)) {}

AccountSim::~AccountSim() { stop(); }

bool AccountSim::start(const CertificateFiles& files, std::string* error) {
  // A certificate or key that cpp-httplib cannot load leaves the server invalid, and start() fails
  // before any route is added.
  impl_->server = std::make_unique<httplib::SSLServer>(files.serverCertificate.c_str(), files.serverKey.c_str());
  if (!impl_->server->is_valid()) {
    if (error) *error = "the server certificate or key cannot be used";
    return false;
  }
  impl_->routes();
  // A positive port binds exactly that port or fails with -1; otherwise bind_to_any_port picks a
  // free port, and baseUrl() reports that one.
  port_ = options_.port > 0 ? (impl_->server->bind_to_port(options_.host, options_.port) ? options_.port : -1)
                            : impl_->server->bind_to_any_port(options_.host);
  if (port_ <= 0) {
    if (error) *error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port);
    return false;
  }
  // Binding already succeeded, so listening on thread_ only accepts connections from here on.
  thread_ = std::thread([this] { impl_->server->listen_after_bind(); });
  return true;
}

// `stopping` is set and announced first so Hang and Trickle handlers return; only then can
// server->stop() and the join finish without waiting on them. Shutdown comes last, so
// waitForShutdown also returns after stop().
void AccountSim::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopWake.notify_all();
  if (impl_->server) impl_->server->stop();
  if (thread_.joinable()) thread_.join();
  impl_->requestShutdown();
}

void AccountSim::requestShutdown() { impl_->requestShutdown(); }

std::string AccountSim::baseUrl() const { return "https://" + options_.host + ":" + std::to_string(port_); }

bool AccountSim::confirm(int32_t sceneId) { return impl_->confirm(sceneId); }

// Appends `count` copies of the fault behind any already queued for the path.
void AccountSim::failNext(const std::string& path, int count, Fault fault) {
  std::lock_guard lock(impl_->mutex);
  auto& list = impl_->faults[path];
  list.insert(list.end(), count, fault);
}

void AccountSim::failAlways(const std::string& path, Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->lastingFaults[path] = fault;
}

void AccountSim::heal(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->lastingFaults.erase(path);
}

void AccountSim::rejectAllTokens() {
  std::lock_guard lock(impl_->mutex);
  for (auto& [token, user] : impl_->tokens) user.valid = false;
}

std::vector<RecordedRequest> AccountSim::requests(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->records)
    if (path.empty() || r.path == path) out.push_back(r);
  return out;
}

// Blocks until requestShutdown runs, whether from /admin/shutdown, the public method or stop().
void AccountSim::waitForShutdown() {
  std::unique_lock lock(impl_->mutex);
  impl_->shutdownWake.wait(lock, [this] { return impl_->shutdown; });
}

}  // namespace kzu::sim
