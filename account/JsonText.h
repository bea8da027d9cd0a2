// JSON text the box sends: bodies are composed as text, members in a fixed order,
// every value a JSON string escaped here so outside text cannot change the shape
// of a body.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kzu::account {

// Escapes one string value (without the surrounding quotes), byte by byte:
// \b \t \n \f \r \" \\ by name, other bytes below 0x20 as \u00xx (lower-case
// hex); every other byte, UTF-8 included, is copied.
std::string jsonEscape(std::string_view text);

// {"k1":"v1","k2":"v2"} in the given order, no blanks.
std::string jsonStringObject(const std::vector<std::pair<std::string_view, std::string_view>>& members);

}  // namespace kzu::account
