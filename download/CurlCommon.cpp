#include "CurlCommon.h"

#include <mutex>

#include "Settings.h"

namespace dl::curl {

void ensureGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void applyCommon(CURL* h, int connectMs, int receiveMs) {
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs > 0 ? connectMs : 10000));
  // WinHTTP's receive time-out was the longest wait for data; the nearest libcurl
  // knob is "less than one byte per second for that long".
  const long seconds = receiveMs > 0 ? (receiveMs + 999) / 1000 : 300;
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
}

void applyTls(CURL* h, bool verify, const std::string& caBundle) {
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  const std::string& extra = caBundle.empty() ? kzu::Settings::current().ca_bundle : caBundle;
  // CAINFO takes the extra file; CAPATH keeps the system's hashed store, so the
  // public CAs still count beside it.
  if (!extra.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, extra.c_str());
}

HttpError errorFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK: return HttpError::Ok;
    case CURLE_OPERATION_TIMEDOUT: return HttpError::Timeout;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return HttpError::ConnectFailed;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT: return HttpError::InitFailed;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WRITE_ERROR: return HttpError::ReceiveFailed;
    default: return HttpError::SendFailed;  // resolve, connect, TLS, send
  }
}

}  // namespace dl::curl
