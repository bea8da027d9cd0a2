/*
 * Byte-level splitting, trimming, number reading and HTML escaping. Both integer conversions share
 * one reader of the leading number and differ only in what they do when it is absent or out of
 * range.
 */
#include "game/catalogue/TextPieces.h"

#include <climits>
#include <cstdint>
#include <stdexcept>

namespace kzu::game {

std::vector<std::string_view> splitPieces(std::string_view text, std::string_view delimiters) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(delimiters, start);
    if (end == std::string_view::npos) end = text.size();
    // Adjacent delimiters, or a delimiter at either end, give no piece: "a||b" yields "a" and "b".
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

bool isSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trimSpace(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && isSpaceByte(text[first])) ++first;
  size_t last = text.size();
  while (last > first && isSpaceByte(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Unlike trimSpace, this keeps \v and \f; an all-blank text gives an empty view.
std::string_view trimBlanks(std::string_view text) {
  constexpr std::string_view kSet = " \t\r\n";
  size_t first = text.find_first_not_of(kSet);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kSet);
  return text.substr(first, last - first + 1);
}

namespace {

struct LeadingNumber {
  bool hasDigits = false;
  bool overflow = false;
  int64_t value = 0;  // clamped just past the 32-bit range when overflowing
};

LeadingNumber readLeadingNumber(std::string_view text) {
  LeadingNumber n;
  size_t i = 0;
  while (i < text.size() && isSpaceByte(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Clamping keeps the product inside int64 however many digits follow, and the cap negated is
  // still below INT_MIN, so overflow shows for either sign.
  constexpr int64_t kCap = int64_t{INT_MAX} + 2;  // enough to tell overflow either way
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n.hasDigits = true;
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kCap) magnitude = kCap;
  }
  // With no digits the value stays 0, so "" and "+" read as 0 (hasDigits tells them apart for
  // stoiBytes).
  n.value = negative ? -magnitude : magnitude;
  // "2147483648" overflows as INT_MAX + 1, while "-2147483648" is exactly INT_MIN and does not.
  n.overflow = n.value > INT_MAX || n.value < INT_MIN;
  return n;
}

}  // namespace

int atoiBytes(std::string_view text) {
  LeadingNumber n = readLeadingNumber(text);
  // Saturates instead of throwing: "99999999999" gives INT_MAX.
  if (n.value > INT_MAX) return INT_MAX;
  if (n.value < INT_MIN) return INT_MIN;
  return static_cast<int>(n.value);
}

int stoiBytes(std::string_view text) {
  LeadingNumber n = readLeadingNumber(text);
  if (!n.hasDigits) throw std::invalid_argument("invalid stoi argument");
  if (n.overflow) throw std::out_of_range("stoi argument out of range");
  return static_cast<int>(n.value);
}

void lowerAsciiInPlace(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string escapeHtml(std::string_view text) {
  std::string out;
  // Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so it passes through unchanged.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace kzu::game
