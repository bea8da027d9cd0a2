// The records of a parsed server list: one ServerEntry per server line, grouped
// into STServerGroup by the line's group name. Plain values, copied freely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kzu::game {

struct ServerEntry {
  std::string title;      // display name: the text between the first and second '|'
  std::string textColor;  // palette index of the text, decimal, at least 3 characters
  std::string backColor;  // palette index of the background; "000" by default
  std::string field0;     // the whole "colour=group" head of the line
  std::string name;       // field 1 (the same as title on well-formed lines)
  std::string field2;
  std::string host;       // login gate host
  int16_t port = 0;       // 16 bits as the record has always kept it; see portNumber()
  bool expanded = false;  // the group's [expand] entry wins over the line's own flag
  std::string field6;
  int16_t field7 = 0;
  int16_t field8 = 0;
  int32_t field9 = 0;

  // The port to connect to: ports above 32767 sit in `port` as negative numbers.
  uint16_t portNumber() const { return static_cast<uint16_t>(port); }
};

struct STServerGroup {
  std::string name;
  std::vector<ServerEntry> servers;  // in line order
  int32_t order = 0;                 // serial number of the group's last server line
};

}  // namespace kzu::game
