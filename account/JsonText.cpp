/*
 * Builds a flat JSON object from name/value pairs in their given order, escaping every name and
 * value as a JSON string through dl::escapeJsonText.
 */
#include "account/JsonText.h"

#include "download/Url.h"

namespace kzu::account {

std::string jsonStringObject(const std::vector<std::pair<std::string_view, std::string_view>>& members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += dl::escapeJsonText(std::string(name));
    out += "\":\"";
    out += dl::escapeJsonText(std::string(value));
    out += '"';
  }
  out += '}';
  return out;
}

}  // namespace kzu::account
