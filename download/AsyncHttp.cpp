#include "download/AsyncHttp.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <iterator>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "download/CurlCommon.h"
#include "download/HttpLog.h"
#include "download/HttpSession.h"
#include "download/Url.h"
#include "support/JsonText.h"

namespace dl {
namespace {

constexpr const char* kDefaultUserAgent = "User-Agent: Mozilla/5.0 KzuBox/1.0";
// libcurl's clock and ours may part by a few ms when the deadline fires.
constexpr std::chrono::milliseconds kDeadlineSlack{100};
constexpr const char* kJsonContentType = "Content-Type: application/json;charset=UTF-8";

bool startsWithNameColon(const std::string& line, const std::string& name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  return std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::vector<std::string> requestHeaderLines(std::vector<std::string> lines, const HttpRequest& req) {
  for (const auto& header : req.headers) {
    const std::string& name = header.first;
    std::string line = name + ": " + header.second;
    auto it =
        std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return startsWithNameColon(l, name); });
    if (it != lines.end()) *it = std::move(line);
    else lines.push_back(std::move(line));
  }
  if (req.method == HttpMethod::Post && std::none_of(lines.begin(), lines.end(), [](const std::string& l) {
        return startsWithNameColon(l, "Content-Type");
      }))
    lines.push_back(kJsonContentType);
  return lines;
}

// Lines that prove who we are to one service; another host never sees them.
bool carriesCredentials(const std::string& line) {
  static constexpr const char* kNames[] = {"Token", "Authorization", "Proxy-Authorization", "Cookie"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](const char* name) { return startsWithNameColon(line, name); });
}

curl::List headerList(const std::vector<std::string>& lines, bool withCredentials) {
  curl::List list;
  for (const auto& line : lines)
    if (withCredentials || !carriesCredentials(line)) list.reset(curl_slist_append(list.release(), line.c_str()));
  // libcurl would add "Expect: 100-continue" to large POSTs; WinHTTP never did.
  list.reset(curl_slist_append(list.release(), "Expect:"));
  return list;
}

bool sameHost(const ParsedUrl& a, const ParsedUrl& b) {
  return a.port == b.port && a.host.size() == b.host.size() &&
         std::equal(a.host.begin(), a.host.end(), b.host.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool sameOrigin(const ParsedUrl& a, const ParsedUrl& b) { return a.secure == b.secure && sameHost(a, b); }

struct BodySink {
  std::string* body;
  std::size_t cap;
  bool overflow = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  const size_t room = sink->cap - std::min(sink->cap, sink->body->size());
  if (n > room) {
    sink->body->append(data, room);
    sink->overflow = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body->append(data, n);
  return n;
}

// One request/response exchange on `h`; fills status, location and body.
struct Exchange {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string location;
  bool overflow = false;
};

Exchange exchange(CURL* h, CURLM* multi, const std::atomic<bool>& cancel, const std::string& url, bool post,
                  const std::string* body, curl_slist* headers, std::string& out, std::size_t cap) {
  out.clear();
  BodySink sink{&out, cap};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body ? body->data() : "");
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  Exchange ex;
  ex.code = curl::performUnless(h, multi, cancel);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &ex.status);
  ex.overflow = sink.overflow;
  curl_header* location = nullptr;
  if (curl_easy_header(h, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK && location)
    ex.location = location->value;
  return ex;
}

}  // namespace

// ---- request ------------------------------------------------------------------

HttpResult AsyncHttp::request(const HttpRequest& req, const std::vector<std::string>& defaultLines) {
  static const std::atomic<bool> never{false};
  return request(req, defaultLines, never);
}

HttpResult AsyncHttp::request(const HttpRequest& req, const std::vector<std::string>& defaultLines,
                              const std::atomic<bool>& cancel) {
  HttpResult result;
  result.finalUrl = req.url;
  const auto parsed = parseUrl(req.url);
  if (!parsed) {
    logError("parseUrl failed for: %s", req.url.c_str());
    result.error = HttpError::ConnectFailed;
    return result;
  }
  if (parsed->port < 1 || parsed->port > 65535) {
    logError("Invalid port: %d", parsed->port);
    result.error = HttpError::ConnectFailed;
    return result;
  }
  HttpSession::Use session;
  if (!session.ok()) {
    result.error = HttpError::InitFailed;
    return result;
  }
  curl::Easy h(curl_easy_init());
  curl::Multi multi(curl_multi_init());
  if (!h || !multi) {
    logError("curl_easy_init failed: %s, err=%lu", req.url.c_str(), 0ul);
    result.error = HttpError::InitFailed;
    return result;
  }
  const HttpRequestOptions& opt = req.options;
  curl_easy_setopt(h.get(), CURLOPT_SHARE, session.handle());
  curl::applyCommon(h.get(), opt.connectTimeoutMs, opt.receiveTimeoutMs);
  curl::applyTls(h.get(), opt.verifyCertificate, opt.caBundle);
  const std::vector<std::string> lines = requestHeaderLines(defaultLines, req);
  curl::List headers = headerList(lines, true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opt.totalTimeoutMs);

  std::string url = req.url;
  ParsedUrl current = *parsed;
  bool post = req.method == HttpMethod::Post;
  int followed = 0;
  bool redirected = false;
  bool leftHost = false;
  const bool hasBody = post && !req.body.empty();
  for (;;) {
    if (opt.totalTimeoutMs > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        logError("AsyncHttp 超过总时限: %s, limit=%d", url.c_str(), opt.totalTimeoutMs);
        result.error = HttpError::Timeout;
        result.body.clear();
        result.finalUrl = url;
        return result;
      }
      curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    const bool sendBody = post && !req.body.empty();
    Exchange ex = exchange(h.get(), multi.get(), cancel, url, post, sendBody ? &req.body : nullptr, headers.get(),
                           result.body, opt.maxBodyBytes);
    if (ex.code != CURLE_OK) {
      result.status = static_cast<int32_t>(ex.status);
      if (ex.code == CURLE_ABORTED_BY_CALLBACK && cancel.load()) {
        logInfo("AsyncHttp aborted: %s", url.c_str());
        result.error = HttpError::Aborted;
      } else if (ex.overflow) {
        logError("AsyncHttp 响应过大: %s, limit=%zu", url.c_str(), opt.maxBodyBytes);
        result.error = HttpError::BodyTooLarge;
      } else if (ex.status == 0 || (ex.code == CURLE_OPERATION_TIMEDOUT && opt.totalTimeoutMs > 0 &&
                                    std::chrono::steady_clock::now() + kDeadlineSlack >= deadline)) {
        // Nothing came, or the whole request ran past its deadline (a peer that
        // trickles a byte now and then).
        result.error = curl::errorFromCurl(ex.code);
        logError(redirected ? "AsyncHttp 重定向发送失败: %s, err=%lu" : "AsyncHttp 发送失败: %s, err=%lu", url.c_str(),
                 static_cast<unsigned long>(ex.code));
      } else {
        // The status arrived, the body broke off: what was read stays.
        result.error = HttpError::ReceiveFailed;
        logError("AsyncHttp 接收响应失败: %s, err=%lu", url.c_str(), static_cast<unsigned long>(ex.code));
      }
      result.finalUrl = url;
      return result;
    }
    result.status = static_cast<int32_t>(ex.status);
    if (!opt.followRedirects || opt.maxRedirects <= 0 || !isRedirect(ex.status) || followed >= opt.maxRedirects) break;
    if (ex.location.empty()) {
      logError("No Location header in redirect response: %s", url.c_str());
      break;
    }
    const auto next = resolveLocation(url, ex.location);
    const auto nextParsed = next ? parseUrl(*next) : std::nullopt;
    if (!nextParsed) {
      logError("parseUrl failed for redirect URL: %s", ex.location.c_str());
      result.error = HttpError::ConnectFailed;
      result.body.clear();
      return result;
    }
    if (nextParsed->port < 1 || nextParsed->port > 65535) {
      logError("Invalid port in redirect URL: %d", nextParsed->port);
      result.error = HttpError::ConnectFailed;
      result.body.clear();
      return result;
    }
    // What went out encrypted is never sent again in the clear.
    if (current.secure && !nextParsed->secure) {
      logError("Redirect from https to http refused: %s", next->c_str());
      result.error = HttpError::ConnectFailed;
      result.body.clear();
      return result;
    }
    // A body (personal data, reports) is for the origin it was sent to: a
    // redirect elsewhere ends the request instead of carrying it along.
    if (hasBody && !sameOrigin(current, *nextParsed)) {
      logError("AsyncHttp 拒绝把请求体带到另一来源: %s -> %s", url.c_str(), next->c_str());
      result.error = HttpError::ConnectFailed;
      result.body.clear();
      result.finalUrl = url;
      return result;
    }
    if (!leftHost && !sameHost(*parsed, *nextParsed)) {
      // Tokens are for the host they were given to; once the chain has left it,
      // they stay behind even if it comes back.
      leftHost = true;
      headers = headerList(lines, false);
    }
    ++followed;
    redirected = true;
    // 303 turns any method into a GET without body; 301/302/307/308 keep both.
    if (ex.status == 303) post = false;
    url = *next;
    current = *nextParsed;
  }
  result.error = HttpError::Ok;
  result.finalUrl = url;
  return result;
}

// ---- worker pool ----------------------------------------------------------------

struct AsyncHttp::Shared {
  std::mutex queueMutex;
  std::condition_variable queueCv;
  // Told when a request ends, for shutdown's grace period.
  std::condition_variable idleCv;
  std::deque<HttpRequest> queue;
  bool running = false;
  int busy = 0;
  // Set while an abort is under way (and for good once the owner is gone):
  // requests in flight end, queued ones are told Aborted without going out.
  std::atomic<bool> aborting{false};

  mutable std::mutex headerMutex;
  std::vector<std::string> headerLines{kDefaultUserAgent};
  HttpRequestOptions options;

  std::mutex poolMutex;
  std::vector<std::thread> workers;
  int workerCount = 1;

  void workerLoop();
  // Ends every request now; see AsyncHttp::abort. forGood keeps aborting set.
  void abortAll(bool forGood);
};

namespace {

void tell(const HttpRequest& req, const HttpResult& result) {
  if (!req.callback) return;
  try {
    req.callback(result.error, result.status, result.body);
  } catch (...) {
    // A throwing callback must not take the worker (and the process) down.
    logError("AsyncHttp callback threw: %s", req.url.c_str());
  }
}

HttpResult abortedResult(const HttpRequest& req) {
  HttpResult result;
  result.error = HttpError::Aborted;
  result.finalUrl = req.url;
  return result;
}

}  // namespace

void AsyncHttp::Shared::workerLoop() {
  for (;;) {
    HttpRequest req;
    {
      std::unique_lock lock(queueMutex);
      while (queue.empty()) {
        if (!running) return;
        queueCv.wait_for(lock, std::chrono::milliseconds(50));
      }
      req = std::move(queue.front());
      queue.pop_front();
      ++busy;
    }
    if (aborting.load()) {
      tell(req, abortedResult(req));
    } else {
      std::vector<std::string> lines;
      {
        std::lock_guard lock(headerMutex);
        lines = headerLines;
      }
      tell(req, AsyncHttp::request(req, lines, aborting));
    }
    {
      std::lock_guard lock(queueMutex);
      --busy;
    }
    idleCv.notify_all();
  }
}

void AsyncHttp::Shared::abortAll(bool forGood) {
  std::vector<std::thread> joined;
  {
    std::lock_guard pool(poolMutex);
    {
      std::lock_guard lock(queueMutex);
      running = false;
      aborting = true;
    }
    joined.swap(workers);
  }
  queueCv.notify_all();
  // Workers tell the queued requests (Aborted) and leave once the queue is empty.
  for (auto& t : joined) {
    // Released from one of our own callbacks: that worker finishes on its own.
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
  }
  // Left over only when the one worker is this thread: told here, still on a
  // worker thread, before the owner is gone.
  std::deque<HttpRequest> left;
  {
    std::lock_guard lock(queueMutex);
    left.swap(queue);
    if (!forGood) aborting = false;
  }
  for (const auto& req : left) tell(req, abortedResult(req));
}

AsyncHttp::AsyncHttp(int workerCount) : shared_(std::make_shared<Shared>()) {
  curl::ensureGlobalInit();
  shared_->workerCount = std::max(1, workerCount);
}

AsyncHttp::~AsyncHttp() { shared_->abortAll(true); }

void AsyncHttp::abort() { shared_->abortAll(false); }

void AsyncHttp::shutdown(std::chrono::milliseconds grace) {
  {
    std::unique_lock lock(shared_->queueMutex);
    shared_->idleCv.wait_for(lock, grace, [&] { return shared_->queue.empty() && shared_->busy == 0; });
  }
  shared_->abortAll(false);
}

void AsyncHttp::setHeaders(const HttpHeaders& headers) {
  std::vector<std::string> lines;
  bool hasAgent = false;
  for (const auto& [name, value] : headers) {
    lines.push_back(name + ": " + value);
    hasAgent = hasAgent || startsWithNameColon(name + ":", "User-Agent");
  }
  if (!hasAgent) lines.push_back(kDefaultUserAgent);
  std::lock_guard lock(shared_->headerMutex);
  shared_->headerLines = std::move(lines);
}

void AsyncHttp::setOptions(const HttpRequestOptions& options) {
  std::lock_guard lock(shared_->headerMutex);
  shared_->options = options;
}

std::vector<std::string> AsyncHttp::headerLines() const {
  std::lock_guard lock(shared_->headerMutex);
  return shared_->headerLines;
}

void AsyncHttp::start() {
  std::lock_guard pool(shared_->poolMutex);
  {
    std::lock_guard lock(shared_->queueMutex);
    shared_->running = true;
  }
  while (static_cast<int>(shared_->workers.size()) < shared_->workerCount) {
    auto shared = shared_;  // workers keep the state alive past the object
    shared_->workers.emplace_back([shared] { shared->workerLoop(); });
  }
}

void AsyncHttp::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard pool(shared_->poolMutex);
    {
      std::lock_guard lock(shared_->queueMutex);
      shared_->running = false;
    }
    workers.swap(shared_->workers);
  }
  shared_->queueCv.notify_all();
  for (auto& t : workers) {
    // Stopped from one of our own callbacks: that worker finishes on its own.
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
  }
}

HttpRequestOptions AsyncHttp::currentOptions() const {
  std::lock_guard lock(shared_->headerMutex);
  return shared_->options;
}

void AsyncHttp::get(const std::string& url, HttpCallback callback, const HttpHeaders& headers) {
  submit({HttpMethod::Get, url, {}, std::move(callback), headers, currentOptions()});
}

void AsyncHttp::post(const std::string& url, const std::string& body, HttpCallback callback,
                     const HttpHeaders& headers) {
  submit({HttpMethod::Post, url, body, std::move(callback), headers, currentOptions()});
}

void AsyncHttp::postJson(const std::string& url, const JsonMembers& members, HttpCallback callback,
                         const HttpHeaders& headers) {
  post(url, kzu::jsonStringObject(members), std::move(callback), headers);
}

void AsyncHttp::submit(HttpRequest request) {
  bool running;
  {
    std::lock_guard lock(shared_->queueMutex);
    running = shared_->running;
  }
  if (!running) start();
  // The request may complete and its callback destroy this object before we
  // return: after the push, only the held state is touched.
  const std::shared_ptr<Shared> shared = shared_;
  {
    std::lock_guard lock(shared->queueMutex);
    shared->queue.push_back(std::move(request));
  }
  shared->queueCv.notify_one();
}

}  // namespace dl
