#include "account/UserInfo.h"

#include "support/JsonObject.h"

namespace kzu::account {

void UserInfo::readFrom(const JsonObject& data) {
  // Get leaves the field untouched when the key is missing or of another type.
  data.Get("id", id);
  data.Get("pid", pid);
  data.Get("level", level);
  data.Get("level_day", level_day);
  data.Get("level_start_time", level_start_time);
  data.Get("status", status);
  data.Get("login_ip", login_ip);
  data.Get("phone", phone);
  data.Get("name_real", name_real);
  data.Get("money", money);
  data.Get("money_zs", money_zs);
  data.Get("score", score);
  data.Get("score_fl", score_fl);
  data.Get("score_hy", score_hy);
  data.Get("money_real", money_real);
  data.Get("transfer", transfer);
  data.Get("login_num", login_num);
  data.Get("createdAt", createdAt);
  data.Get("updatedAt", updatedAt);
}

}  // namespace kzu::account
