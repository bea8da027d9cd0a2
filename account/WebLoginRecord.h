// What the QR login page keeps of a web login, and the small text rules of its
// real-name form. Kept apart from the page so they can be used and tested
// without a window.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/BoxSettings.h"

namespace kzu::account {

// Reads the box settings at `configPath` (defaults when missing or damaged),
// sets token, verified name and account id, computes the machine code when it
// is still empty, and writes the record back. Returns the record as written;
// *written (when given) tells whether the write succeeded. All three empty
// clears the stored login.
BoxSettings storeWebLogin(const std::filesystem::path& configPath, const std::string& token,
                          const std::string& verifiedName, const std::string& accountId, bool* written = nullptr);

// The real-name form sends "name idCardNo": split at blanks (runs of blanks
// count as one); missing parts are empty, further parts are ignored.
struct RealNameRequest {
  std::string name;
  std::string idCardNo;
};
RealNameRequest parseRealNameRequest(std::string_view text);

// The name as it is shown and stored once verified: its first character and
// "**" ("张三" -> "张**"). Empty stays empty.
std::string maskedName(std::string_view name);

}  // namespace kzu::account
