// JSON text the box sends: bodies are composed as text, members in a fixed order,
// every value a JSON string escaped (dl::escapeJsonText) so outside text cannot
// change the shape of a body.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kzu::account {

// {"k1":"v1","k2":"v2"} in the given order, no blanks.
std::string jsonStringObject(const std::vector<std::pair<std::string_view, std::string_view>>& members);

}  // namespace kzu::account
