// The user record of the account service (the `data` object of getUserInfo).
// A key missing from the reply leaves its field at 0 or empty.
#pragma once

#include <cstdint>
#include <string>

namespace kzu {
class JsonObject;
}

namespace kzu::account {

struct UserInfo {
  int32_t id = 0;
  int32_t pid = 0;
  int32_t level = 0;
  int32_t level_day = 0;
  std::string level_start_time;
  int32_t status = 0;
  std::string login_ip;
  std::string phone;
  std::string name_real;
  std::string money;
  std::string money_zs;
  int32_t score = 0;
  int32_t score_fl = 0;
  int32_t score_hy = 0;
  std::string money_real;
  int32_t transfer = 0;
  int32_t login_num = 0;
  std::string createdAt;
  std::string updatedAt;

  // Fills the fields whose keys exist: integers with the integer lookup
  // (fractions truncated), strings only from JSON strings.
  void readFrom(const JsonObject& data);
};

}  // namespace kzu::account
