// Text that goes into a page script. Every value the box puts between quotes in
// a script passes through jsEscape, wherever it comes from (setup texts, game
// records, gate replies, file names): outside text must never end the string
// literal, the script or the <script> element it may sit in.
#pragma once

#include <string>
#include <string_view>

namespace kzu::ui {

// The body of a JavaScript string literal (no quotes added) that reads back as
// `text` in a '…' or "…" literal: quotes, backslash, control characters, the
// line separators U+2028/U+2029 and '<' (so "</script>" and "<!--" cannot
// appear) are written as escapes. Invalid UTF-8 bytes pass unchanged.
std::string jsEscape(std::string_view text);

// The same, with the single quotes around it: 'text'.
std::string js_quote(std::string_view text);

}  // namespace kzu::ui
