#include "ui/JsString.h"

#include <cstdio>

namespace kzu::ui {

std::string jsEscape(std::string_view text) {
  std::string out;
  // Room for the text plus some growth from escapes, so most inputs need no reallocation.
  out.reserve(text.size() + text.size() / 8 + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\'': out += "\\'"; continue;
      case '"': out += "\\\""; continue;
      case '`': out += "\\x60"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '<': out += "\\x3c"; continue;
      case '>': out += "\\x3e"; continue;
      default: break;
    }
    // U+2028 and U+2029 end a line inside older script parsers: E2 80 A8/A9.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      // For example, byte 0x01 becomes "\x01" and 0x7F becomes "\x7f".
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::string js_quote(std::string_view text) { return "'" + jsEscape(text) + "'"; }

}  // namespace kzu::ui
