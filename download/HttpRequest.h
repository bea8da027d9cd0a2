// Plain records of one queued HTTP request and its outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "download/HttpError.h"

namespace dl {

// Extra header fields by name. Ordered, so the header lines keep a fixed order.
using HttpHeaders = std::map<std::string, std::string>;
// String members of a JSON body by name, sent in name order (kzu::jsonStringObject).
using JsonMembers = std::map<std::string, std::string>;

// Called once per request on a worker thread: error, HTTP status (0 when none was
// read) and the whole response body.
using HttpCallback = std::function<void(HttpError error, long status, const std::string& body)>;

struct HttpRequestOptions {
  // Name resolution, connect and send, in ms.
  int32_t connectTimeoutMs = 10000;
  // Longest silence while waiting for the response, in ms.
  int32_t receiveTimeoutMs = 30000;
  bool followRedirects = true;
  int32_t maxRedirects = 5;
  // Certificates are checked unless this is cleared (never in the box itself).
  bool verifyCertificate = true;
  // Extra CA file; empty takes the ca_bundle setting of kzu.ini (if any).
  std::string caBundle;
  // Responses longer than this end with HttpError::BodyTooLarge.
  std::size_t maxBodyBytes = 16u * 1024u * 1024u;
  // The whole request, redirects included, in ms; 0 or less means none. A peer
  // that sends a byte now and then passes the receive time-out but not this.
  // A minute is far more than a setup text, a server list or an account reply
  // needs; the game download streams do not go through AsyncHttp.
  int32_t totalTimeoutMs = 60000;
};

enum class HttpMethod : int32_t { Get = 0, Post = 1 };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;  // UTF-8
  std::string body;
  HttpCallback callback;  // may be empty
  HttpHeaders headers;    // added to (or replacing) the default header lines
  HttpRequestOptions options;
};

struct HttpResult {
  HttpError error = HttpError::Pending;
  int32_t status = 0;
  std::string body;
  // The URL that gave the final response (after redirects).
  std::string finalUrl;
};

}  // namespace dl
