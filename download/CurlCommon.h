// libcurl helpers shared by AsyncHttp and CurlHttpClient (not part of the API).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <string>

#include "download/HttpError.h"

namespace dl::curl {

// curl_global_init, once per process, before any handle exists.
void ensureGlobalInit();

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// The agent a request names when no User-Agent header line says otherwise.
inline constexpr const char* kUserAgent = "KzuBox/1.0";

// Only http and https, no automatic redirects, the agent "KzuBox/1.0",
// time-outs: connectMs for resolve and connect, receiveMs as the longest time
// without a byte.
void applyCommon(CURL* h, int connectMs, int receiveMs);

// curl_easy_perform that gives up within about 100 ms once *cancel is set
// (CURLE_ABORTED_BY_CALLBACK then). `multi` drives the transfer; keep it for
// the next transfer of the same handle so its connections are reused.
CURLcode performUnless(CURL* h, CURLM* multi, const std::atomic<bool>& cancel);

// Certificate checks on unless verify is false; caBundle (or, when empty, the
// ca_bundle setting) names an extra CA file; the system store stays in use.
void applyTls(CURL* h, bool verify, const std::string& caBundle);

// Maps a transfer failure onto our codes (the body cap is handled by callers).
HttpError errorFromCurl(CURLcode code);

}  // namespace dl::curl
