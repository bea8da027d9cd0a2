// JSON text the box sends: bodies are composed as text, members in the order
// given, every name and value a JSON string escaped here, so outside text can
// never change the shape of a body. Peers read these bytes as they are.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace kzu {

// JSON string escaping: \" \\ \b \f \n \r \t, other bytes below 0x20 as \u00xx
// (lowercase hex); every other byte, UTF-8 included, is copied.
std::string escapeJsonText(std::string_view text);

// {"k1":"v1","k2":"v2"} in the order of `members` (a map gives its key
// order), no blanks; {} when there are none.
template <typename Members>
std::string jsonStringObject(const Members& members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += escapeJsonText(name);
    out += "\":\"";
    out += escapeJsonText(value);
    out += '"';
  }
  out += '}';
  return out;
}

inline std::string jsonStringObject(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  return jsonStringObject<decltype(members)>(members);
}

}  // namespace kzu
