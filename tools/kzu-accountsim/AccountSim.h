// The account and statistics services the box talks to, as a small HTTPS
// server on loopback: WeChat QR codes with scene ids, a scan that is confirmed
// after a few polls or on an admin call, login tokens, the user record,
// real-name checks, and the two statistics endpoints. Every request to the
// services is recorded (method, path, headers, body) for tests to read.
//
// The QR code's address, https://<hostname>/wx/scan?scene_id=N, confirms the
// scene when opened here (a box whose account_host names this simulator makes
// codes that scan to it). Each login is its own user session: a real-name
// check verifies that session's name only.
//
// Admin calls, on the same port, by GET or POST: /admin/confirm[?scene_id=N]
// (latest scene when absent),
// /admin/fault?path=P&count=N|always&kind=error|500|garbage|code|hang|trickle,
// /admin/heal?path=P (ends an "always" fault), /redirect?to=URL[&code=30x] (a
// 302, or the status named, to URL, for redirect checks),
// /admin/reject-tokens, /admin/records[?path=P], /admin/shutdown.
//
// Thread safety: every public call may come from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/kzu-accountsim/TestCa.h"

namespace kzu::sim {

struct SimOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0 picks a free port
  // A scene counts as scanned and confirmed at this many status polls; 0 waits
  // for an admin confirm.
  int confirmAfterPolls = 3;
  // Bearer token the statistics endpoints accept.
  std::string statsToken = "kzu-demo-stats-token";
  int32_t userId = 10001;
  // name_real of every new login before its real-name check; empty means
  // unverified.
  std::string verifiedName;
};

struct RecordedRequest {
  std::chrono::steady_clock::time_point time;
  std::string method;
  std::string path;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // as received

  // The first header of that name (any case); empty when absent.
  std::string header(const std::string& name) const;
  int headerCount(const std::string& name) const;
};

// What a faulty reply looks like.
enum class Fault {
  ErrorMember,  // 200 {"error":"service busy"}
  ServerError,  // 500 with an HTML page
  Garbage,      // 200 with a body that is not JSON
  ErrorCode,    // 200 {"code":500,"msg":"..."}
  Hang,         // no answer at all until the simulator stops (or a minute passed)
  Trickle,      // 200, then one blank of body every 200 ms until the simulator stops
};

class AccountSim {
 public:
  explicit AccountSim(SimOptions options = {});
  ~AccountSim();
  AccountSim(const AccountSim&) = delete;
  AccountSim& operator=(const AccountSim&) = delete;

  // Listens with the server certificate of `files`; false (and a reason in
  // *error) when the certificate or the port cannot be used.
  bool start(const CertificateFiles& files, std::string* error = nullptr);
  void stop();
  int port() const { return port_; }
  // "https://127.0.0.1:<port>"
  std::string baseUrl() const;

  // Marks a scene as scanned and confirmed; -1 takes the latest. False when
  // there is no such scene.
  bool confirm(int32_t sceneId = -1);
  // The next `count` requests to `path` get `fault` instead of an answer.
  void failNext(const std::string& path, int count, Fault fault);
  // Every request to `path` gets `fault` until heal(path).
  void failAlways(const std::string& path, Fault fault);
  void heal(const std::string& path);
  // Every token issued so far is rejected from now on.
  void rejectAllTokens();
  // Recorded service requests, oldest first; only those to `path` when set.
  std::vector<RecordedRequest> requests(const std::string& path = {}) const;
  // Blocks until /admin/shutdown, requestShutdown() or stop().
  void waitForShutdown();
  void requestShutdown();

  struct Impl;

 private:
  SimOptions options_;
  int port_ = 0;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

// The check character rule of 18-digit resident identity numbers (GB 11643).
bool isValidIdCardNumber(const std::string& number);

}  // namespace kzu::sim
