// Byte-level text helpers shared by the setup and server list readers: the
// splitter that drops empty pieces, trimming, and the two integer conversions
// (lenient atoi and throwing stoi). All work on raw bytes; none depend on locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kzu::game {

// Cuts `text` at every byte found in `delimiters`; pieces of length 0 are dropped
// (so "a||b" gives two pieces and CR LF pairs give no empty lines). The views
// point into `text`.
std::vector<std::string_view> splitPieces(std::string_view text, std::string_view delimiters);

// Bytes for which C isspace is true in the "C" locale: blank, \t \n \v \f \r.
bool isSpaceByte(char c);
// Removes leading and trailing isspace bytes.
std::string_view trimSpace(std::string_view text);
// Removes leading and trailing blank, tab, CR and LF.
std::string_view trimBlanks(std::string_view text);

// C atoi semantics without its undefined overflow: leading isspace, optional sign,
// decimal digits up to the first other byte, 0 when there are none. Values past
// the 32-bit range saturate.
int atoiBytes(std::string_view text);

// std::stoi semantics (leading isspace, optional sign, at least one digit, later
// bytes ignored). Throws std::invalid_argument("invalid stoi argument") when no
// number starts the text and std::out_of_range("stoi argument out of range")
// when it does not fit a signed 32-bit integer.
int stoiBytes(std::string_view text);

// ASCII-only lower case, byte by byte (bytes >= 0x80 stay as they are).
void lowerAsciiInPlace(std::string& text);

// Escapes & < > " ' for HTML text and attribute values.
std::string escapeHtml(std::string_view text);

}  // namespace kzu::game
