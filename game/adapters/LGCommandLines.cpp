/*
 * Formats the LG client's one-argument command lines by joining the operation number and the
 * request fields with '|'. For example, a start with window 7 gives "1|7|acc|gate|7000|x|0|0|0|0".
 */
#include "game/adapters/LGCommandLines.h"

#include <fmt/format.h>

namespace GameInterface::lg {

std::string StartLine(const StartGameInfo& i) {
  return fmt::format("1|{}|{}|{}|{}|{}|{}|{}|{}|{}", i.callbackWindow, i.account, i.host, i.port, i.extraText,
                     i.option1, i.option2, i.option3, i.option4);
}

std::string RegisterLine(const AccountInfo& i) {
  // In the account lines the host, port and window come first, whereas the start line puts the
  // window first.
  return fmt::format("2|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", i.host, i.port, i.callbackWindow, i.account, i.text1,
                     i.text2, i.text3, i.text4, i.text5, i.text6, i.text7, i.text8, i.text9);
}

std::string GetPasswordLine(const AccountInfo& i) {
  return fmt::format("3|{}|{}|{}|{}|{}|{}|{}|{}|{}", i.host, i.port, i.callbackWindow, i.account, i.text1, i.text2,
                     i.text3, i.text4, i.text5);
}

std::string ChangePasswordLine(const AccountInfo& i) {
  return fmt::format("4|{}|{}|{}|{}|{}|{}", i.host, i.port, i.callbackWindow, i.account, i.text1, i.text2);
}

}  // namespace GameInterface::lg
