// Names from outside (a game's name, the last part of a download address) that
// become one component of a path under the main folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kzu::ui {

// True when `name` can stand as one path component: not empty, not "." or "..",
// no '/' or '\\', no NUL or other control character.
bool isSafePathComponent(std::string_view name);

// base / a / b ... when every part is a safe component and the result stays
// under base (lexically); nothing otherwise.
std::optional<std::filesystem::path> pathUnder(const std::filesystem::path& base,
                                               std::initializer_list<std::string_view> parts);

}  // namespace kzu::ui
