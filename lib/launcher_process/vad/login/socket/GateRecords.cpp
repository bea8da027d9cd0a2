/*
 * Fills the two zeroed registration records field by field at fixed offsets. Each field takes one
 * length byte plus its capacity, so the fields fill each record exactly.
 */
#include "lib/launcher_process/vad/login/socket/GateRecords.h"

namespace {

// Writes a short string with room for `capacity` characters at `offset`.
bool putShortString(std::string& record, size_t offset, size_t capacity, const std::string& value) {
  // A value longer than its field fails the whole record.
  if (value.size() > capacity) return false;
  // The capacities are at most 40, so the length always fits in the one byte.
  record[offset] = static_cast<char>(value.size());
  // This replaces exactly value.size() bytes, so the record keeps its fixed size.
  record.replace(offset + 1, value.size(), value);
  return true;
}

}  // namespace

std::optional<RegisterRecords> BuildRegisterRecords(const RegisterRequest& r) {
  // Zero-filling leaves the unused tail of each field zero.
  RegisterRecords out{std::string(kUserEntrySize, '\0'), std::string(kAdditionalEntrySize, '\0')};
  std::string& u = out.userEntry;
  std::string& a = out.additionalEntry;
  // Each offset is the previous offset plus 1 plus its capacity. For example, the account at 0
  // with capacity 30 puts the password at 31, and the email at 133 with capacity 40 ends at 174.
  // The && stops at the first field that does not fit.
  bool ok = putShortString(u, 0, 30, r.account) && putShortString(u, 31, 16, r.password) &&
            putShortString(u, 48, 20, r.userName) && putShortString(u, 69, 14, kFixedIdentityNumber) &&
            putShortString(u, 84, 14, r.phone) && putShortString(u, 99, 20, r.question1) &&
            putShortString(u, 120, 12, r.answer1) && putShortString(u, 133, 40, r.email) &&
            putShortString(a, 0, 20, r.question2) && putShortString(a, 21, 12, r.answer2) &&
            putShortString(a, 34, 10, r.birthday) && putShortString(a, 45, 13, r.mobilePhone) &&
            putShortString(a, 59, 20, "") && putShortString(a, 80, 20, "");
  // Any field that did not fit leaves no partial record to send.
  if (!ok) return std::nullopt;
  return out;
}
