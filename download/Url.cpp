/*
 * Splits and resolves URLs with libcurl's URL API. parseUrl reads the scheme, host, port, path and
 * query from a parsed handle, and resolveLocation joins a redirect target to its base. Handles are
 * freed by a unique_ptr deleter, and each piece libcurl returns is copied into a std::string and
 * released.
 */
#include "download/Url.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace dl {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// Gives nullopt when libcurl has no such part, such as a URL without a query.
std::optional<std::string> part(CURLU* h, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(h, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::optional<ParsedUrl> parseUrl(const std::string& url) {
  if (url.empty()) return std::nullopt;
  // The port is read by hand: libcurl refuses 70000 outright and we want to say why.
  UrlHandle h(curl_url());
  if (!h) return std::nullopt;
  // CURLU_NON_SUPPORT_SCHEME lets any scheme through the parser; the http/https check comes below.
  const CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  ParsedUrl out;
  if (rc == CURLUE_BAD_PORT_NUMBER) {
    // Re-parse without the port to learn the rest; report the number as written.
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) return std::nullopt;
    const auto authorityEnd = url.find_first_of("/?#", schemeEnd + 3);
    const std::string authority = url.substr(schemeEnd + 3, authorityEnd - (schemeEnd + 3));
    const auto colon = authority.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string digits = authority.substr(colon + 1);
    // At most nine digits keeps atoi within int.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    std::string rest = url.substr(0, schemeEnd + 3) + authority.substr(0, colon) +
                       (authorityEnd == std::string::npos ? "" : url.substr(authorityEnd));
    auto parsed = parseUrl(rest);
    if (!parsed) return std::nullopt;
    parsed->port = std::atoi(digits.c_str());
    return parsed;
  }
  if (rc != CURLUE_OK) return std::nullopt;
  auto scheme = part(h.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  out.secure = *scheme == "https";
  auto host = part(h.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  out.host = *host;
  // CURLU_DEFAULT_PORT fills in 80 or 443 when the URL names no port.
  auto port = part(h.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  out.port = port ? std::atoi(port->c_str()) : 0;
  auto path = part(h.get(), CURLUPART_PATH);
  out.pathAndQuery = path && !path->empty() ? *path : "/";
  // The fragment is never added to pathAndQuery.
  if (auto query = part(h.get(), CURLUPART_QUERY)) out.pathAndQuery += "?" + *query;
  return out;
}

std::optional<std::string> resolveLocation(const std::string& base, const std::string& location) {
  UrlHandle h(curl_url());
  if (!h || curl_url_set(h.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  // Setting a URL on a handle that holds one resolves it as a reference.
  if (curl_url_set(h.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return part(h.get(), CURLUPART_URL);
}

}  // namespace dl
