// Log lines of the login gate client and the game adapters:
//   "logi <thread> <file> <line> [<class>] <YYYY-MM-DD hh:mm:ss> <message>"
// ("LOGE " for errors), written to standard output and flushed line by line.
// Never put a password or any other secret into a message.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace kzu::loginlog {

// The class a function belongs to, from a __PRETTY_FUNCTION__ text: the
// component before the function name ("DataMessage" for
// "void DataMessage::Send(int)"), or the function name itself when free.
std::string ownerOf(std::string_view prettyFunction);

// The whole line (without the newline).
std::string formatLine(bool error, std::string_view file, int line, std::string_view prettyFunction,
                       std::string_view message);

void writeLine(bool error, std::string_view file, int line, std::string_view prettyFunction,
               std::string_view message);

}  // namespace kzu::loginlog

#define KZU_LOGI(...) ::kzu::loginlog::writeLine(false, __FILE__, __LINE__, __PRETTY_FUNCTION__, ::fmt::format(__VA_ARGS__))
#define KZU_LOGE(...) ::kzu::loginlog::writeLine(true, __FILE__, __LINE__, __PRETTY_FUNCTION__, ::fmt::format(__VA_ARGS__))
