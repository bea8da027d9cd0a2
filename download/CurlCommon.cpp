#include "download/CurlCommon.h"

#include <mutex>

#include "support/Settings.h"

namespace dl::curl {

void ensureGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void applyCommon(CURL* h, int connectMs, int receiveMs) {
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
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

CURLcode performUnless(CURL* h, CURLM* multi, const std::atomic<bool>& cancel) {
  if (cancel.load()) return CURLE_ABORTED_BY_CALLBACK;
  if (curl_multi_add_handle(multi, h) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    bool done = false;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done || cancel.load()) break;
    if (running == 0) {  // ended without a message: should not happen
      result = CURLE_RECV_ERROR;
      break;
    }
    // A short wait keeps the cancel check prompt without a wake-up channel.
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  curl_multi_remove_handle(multi, h);
  return result;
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
