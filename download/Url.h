// URL pieces shared by the HTTP client and the redirect handling.
#pragma once

#include <optional>
#include <string>

namespace dl {

struct ParsedUrl {
  std::string host;
  std::string pathAndQuery;  // "/" when the URL has no path
  int port = 0;              // the scheme's default when none is given
  bool secure = false;       // https
};

// Splits an http or https URL. nullopt for an empty URL, another scheme, or text
// the URL parser rejects. The port is not range-checked here (callers report
// 0 or 70000 on their own).
[[nodiscard]] std::optional<ParsedUrl> parseUrl(const std::string& url);

// A redirect's Location resolved against the URL that answered: an absolute
// location replaces it, a relative one is joined to it. nullopt when the result
// is not a URL.
std::optional<std::string> resolveLocation(const std::string& base, const std::string& location);

}  // namespace dl
