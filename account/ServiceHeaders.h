// Default headers of the account and statistics services: both expect what
// their own web pages send from a browser.
#pragma once

#include <string>

#include "download/HttpRequest.h"

namespace kzu::account {

inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/147.0.0.0 Safari/537.36 Edg/147.0.0.0";
inline constexpr const char* kJsonContentType = "application/json;charset=UTF-8";

inline dl::HttpHeaders serviceHeaders(const std::string& baseUrl) {
  return {{"Content-Type", kJsonContentType},
          {"Origin", baseUrl},
          {"Referer", baseUrl},
          {"Accept", "application/json, text/plain, */*"},
          {"User-Agent", kBrowserUserAgent}};
}

}  // namespace kzu::account
