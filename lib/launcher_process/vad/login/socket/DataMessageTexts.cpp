/*
 * Turns the gate's numeric result codes into the texts shown to the user, one function per kind of
 * result. Each switch names the codes it knows and sends every other code to its default text.
 * Only the role texts and the retrieved-password text take a value into the text; all the other
 * functions return fixed literals.
 */
#include "lib/launcher_process/vad/login/socket/DataMessageTexts.h"

#include <fmt/format.h>

namespace kzu::gatetext {

// Codes -1 to -5 have their own texts. Every other code, including 0 and any positive code, gets
// the default text.
std::string LoginFail(int32_t code) {
  switch (code) {
    case -1: return "密码错误!!!\r\n";
    case -2: return "密码输入错误超过3次,此账号被暂时锁定,请稍后再登录!\r\n";
    case -3: return "此账号已经登录或被异常锁定,请稍后再登录!\r\n";
    case -4: return "这个账号访问失败! 请使用其他账号登录 或者申请付费注册\r\n";
    case -5: return "这个账号被锁定!\r\n";
    default: return "此账号不存在或出现未知错误!\r\n";
  }
}

// Here 0 is a failure code with its own text, so the caller has to send failures only.
std::string RegisterFail(int32_t code) {
  switch (code) {
    case 0: return "这个帐号已被注册";
    case -2: return "此帐号名被禁止使用！";
    case -3: return "帐号和密码相同";
    case -4: return "问题1和问题2相同";
    case -5: return "密码过于简单";
    default: return "账号创建失败，请确认账号是否包括空格、及非法字符！";
  }
}

std::string ChangePasswordFail(int32_t code) {
  switch (code) {
    case -1: return "输入的原始密码不正确";
    case -2: return "此帐号被服务器锁定。";
    default: return "修改失败 为啥呢";
  }
}

std::string GetPasswordFail(int32_t code) {
  switch (code) {
    case -3: return "答案输入不正确!!!\r\n";
    case -2: return "此账号被锁定!!!\r请稍后三分钟再重新找回!\r\n";
    case -1: return "问题答案不正确!!!\r\n";
    case 0: return "输入的账号不存在\r\n";
    default: return "未知错误!\r\n";
  }
}

// Case 3 puts the role limit into the text. The default puts the unknown code itself into the
// text, so CreateRoleFail(9, 2) ends in "Error:9".
std::string CreateRoleFail(int32_t code, int roleLimit) {
  switch (code) {
    case 0: return "[错误信息] 输入的角色名称包含非法字符！ 错误代码 = 0";
    case 2: return "[错误信息] 创建角色名称已被其他人使用！ 错误代码 = 2";
    case 3: return fmt::format("[错误信息] 您只能创建{}个游戏角色！ 错误代码 = 3", roleLimit);
    case 4: return "[错误信息] 创建角色时出现错误！ 错误代码 = 4";
    case 5: return "[错误信息] 禁止创建新角色！";
    case 6: return "[错误信息] 禁止建立包含数字的角色名！ ";
    case 7: return "[错误信息] 禁止建立全英文的角色名！ ";
    default: return fmt::format("[错误信息] 创建角色时出现未知错误！ Error:{}", code);
  }
}

// Case 3 puts the daily limit into the text. The default reports the code, so DeleteRoleFail(7, 1)
// ends in "= 7".
std::string DeleteRoleFail(int32_t code, int perDay) {
  switch (code) {
    case 1: return "[失败] 禁止删除该游戏角色！";
    case 2: return "[失败] 禁止删除游戏角色！";
    case 3: return fmt::format("[失败] 一天内只能删除[{}]个游戏角色！", perDay);
    default: return fmt::format("[失败] 删除游戏角色时出现错误！ 错误代码 = {}", code);
  }
}

// The password is appended after the fixed prefix exactly as it came from the gate, with no
// conversion.
std::string PasswordFound(const std::string& password) {
  return "密码已找回成功 已复制到剪切板\r\n\n" + std::string("密码为:     ") + password;
}

}  // namespace kzu::gatetext
