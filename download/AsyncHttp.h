// Asynchronous HTTP(S) requests served by a fixed pool of worker threads.
//
// Callers queue a GET or POST and return at once; a worker performs it (following
// redirects with our own loop) and calls the callback on the worker thread with
// (error, status, body). Error Ok means a response was read, whatever its status.
// Callers that touch UI objects post to the UI thread first.
//
// Thread safety: every public call may come from any thread. The object may be
// destroyed from inside one of its own callbacks.
//
// Releasing never waits for the network: the destructor aborts (see abort()),
// so it returns within a fraction of a second even while a server hangs, and
// every callback has run (most with HttpError::Aborted) before it returns. Every
// request also has an overall deadline (HttpRequestOptions::totalTimeoutMs).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "download/HttpError.h"
#include "download/HttpRequest.h"

namespace dl {

class AsyncHttp {
 public:
  // workerCount 0 means 1. No thread starts before start() or the first request.
  explicit AsyncHttp(int workerCount = 1);
  ~AsyncHttp();
  AsyncHttp(const AsyncHttp&) = delete;
  AsyncHttp& operator=(const AsyncHttp&) = delete;

  // Replaces the default header lines with one "name: value" line per entry (map
  // order); a "User-Agent: Mozilla/5.0 KzuBox/1.0" line is appended unless an
  // entry is named User-Agent (any case).
  void setHeaders(const HttpHeaders& headers);
  // Options of requests queued from now on (time-outs, redirects, CA file, cap).
  void setOptions(const HttpRequestOptions& options);

  // Starts the workers (a no-op when they run).
  void start();
  // Lets the workers finish every queued request, then joins them. Requests
  // queued later start the workers again. Waits as long as the requests take.
  void stop();
  // Ends requests in flight at once and drops the queued ones; each callback is
  // told HttpError::Aborted on a worker thread (or on this thread when it is
  // our only worker) before this returns. Requests queued later start the
  // workers again.
  void abort();
  // Gives the queued and running requests up to `grace` to end, then aborts
  // what is left (for fire-and-forget reports that should get their chance).
  void shutdown(std::chrono::milliseconds grace);

  void get(const std::string& url, HttpCallback callback, const HttpHeaders& headers = {});
  void post(const std::string& url, const std::string& body, HttpCallback callback, const HttpHeaders& headers = {});
  // POSTs a flat JSON object of string members, built from the map in map order.
  void postJson(const std::string& url, const JsonMembers& members, HttpCallback callback,
                const HttpHeaders& headers = {});
  // Queues a fully described request (its own options).
  void submit(HttpRequest request);

  // The synchronous execution the workers use: default header lines plus the
  // request's own headers; for a POST without Content-Type,
  // "Content-Type: application/json;charset=UTF-8" is added.
  static HttpResult request(const HttpRequest& request, const std::vector<std::string>& headerLines);
  // The same, ended with HttpError::Aborted within about 100 ms once `cancel`
  // is set.
  //
  // Redirects: one from https to http is refused (ConnectFailed); once the
  // chain leaves the first host (name or port), the lines that carry
  // credentials (Token, Authorization, Proxy-Authorization, Cookie) are no
  // longer sent. A request with a body is never redirected to another origin
  // (scheme, host or port): it ends ConnectFailed with the redirect's status.
  static HttpResult request(const HttpRequest& request, const std::vector<std::string>& headerLines,
                            const std::atomic<bool>& cancel);

  // The default header lines as they stand.
  std::vector<std::string> headerLines() const;
  // The options get/post/postJson give their requests.
  HttpRequestOptions currentOptions() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace dl
