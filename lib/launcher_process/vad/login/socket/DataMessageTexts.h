// The texts the gate's result codes stand for.
#pragma once

#include <cstdint>
#include <string>

namespace kzu::gatetext {

std::string LoginFail(int32_t code);
std::string RegisterFail(int32_t code);
std::string ChangePasswordFail(int32_t code);
std::string GetPasswordFail(int32_t code);
std::string CreateRoleFail(int32_t code, int roleLimit);
std::string DeleteRoleFail(int32_t code, int perDay);
// Text shown when a password was retrieved; `password` is the gate's bytes.
std::string PasswordFound(const std::string& password);

}  // namespace kzu::gatetext
