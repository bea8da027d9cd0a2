/*
 * Turns a registration outcome into the Chinese text shown to the player. Success returns the
 * success text whatever the code is. On failure, each listed negative code and 0 has a fixed
 * message.
 */
#include "game/adapters/RegisterResultText.h"

#include <fmt/format.h>

namespace GameInterface {

std::string RegisterResultText(bool success, int code) {
  if (success) return "注册帐户成功";
  switch (code) {
    case -88: return "验证码输入错误！";
    case -22: return "密码长度不能少于4位！";
    case -21: return "密码包含限制字符，请修改后重试！";
    case -20: return "密码不能全部为字母！";
    case -19: return "密码不能全部为数字！";
    case -18: return "密码不能全部为相同字符！";
    case -17: return "EMail不能包含字符\"/$><\"！";
    case -16: return "移动电话不能包含字符\"@/$><\"！";
    case -15: return "电话不能包含字符\"@/$><\"！";
    case -14: return "姓名不能包含字符\"@/$><\"！";
    case -13: return "答2不能包含字符\"@/$><\"！";
    case -12: return "问题2不能包含字符\"@/$><\"！";
    case -11: return "答1不能包含字符\"@\"或\"/\"！";
    case -10: return "问题1不能包含字符\"@/$><\"！";
    case -9: return "密码不能包含字符\"@/$><\"！";
    case -8: return "账号不能包含字符\"@/$><\"！";
    case -7: return "账号注册只能使用数字和英文字母！";
    case -6: return "问题2和答2不能相同！";
    case -5: return "问题1和答1不能相同！";
    case -4: return "账号和密码不能相同！";
    case -3: return "系统禁止创建该ID账号！";
    case -2: return "账号长度不能少于4位！";
    case 0: return fmt::format("账号已经存在，请使用其他账号。{}请选择其他账号重新注册。", "\n\n");
    // Any other failure code is reported with its number, e.g. code 5 or -1 reads "错误: 5" or "错误:
    // -1".
    default: return fmt::format("账号创建失败(错误: {})，请确认账号是否有空格，或者是否为非法字符。", code);
  }
}

}  // namespace GameInterface
