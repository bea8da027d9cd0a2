// Result codes of one HTTP request, handed first to every completion callback.
#pragma once

#include <cstdint>

namespace dl {

enum class HttpError : int32_t {
  // The response (after redirects) arrived and its body was read whole, whatever
  // its status: a 404 with a body is Ok.
  Ok = 0,
  // No HTTP session could be set up, or a request handle could not be made.
  InitFailed = 1,
  // The URL (or a redirect target) is not an http/https URL, or its port is
  // outside 1..65535; or a redirect would go from https to http, or carry a
  // request's body to another origin.
  ConnectFailed = 2,
  // Name resolution, connecting, the TLS handshake (certificate checks included)
  // or sending the request failed.
  SendFailed = 3,
  // The response could not be read: the peer closed or broke off mid-way. What
  // arrived before stays in the body.
  ReceiveFailed = 4,
  // Connecting, sending or receiving took longer than its time-out.
  Timeout = 5,
  // Initial value of a result; no callback ever sees it.
  Pending = 7,
  // The response body passed the request's body cap; the body holds the first
  // cap bytes.
  BodyTooLarge = 8,
  // The request was ended before its answer because its AsyncHttp was released
  // (or aborted): in flight it was cut off, queued it never went out.
  Aborted = 9,
};

// Short English name for logs and tool output ("Ok", "Timeout", ...).
const char* httpErrorName(HttpError error);

}  // namespace dl
