// The per-user box settings record kept in config.ini of the main folder: the
// remembered registration form, the web login state, window choices and the
// machine code. Callers read the whole record, change fields and write it back;
// there is no partial update and no cache. Last writer wins.
//
// The file is a compact binary record, not INI text: a uvar body length, then
// the fields in declaration order (integers as svar, strings and lists with uvar
// lengths). Older files (fewer fields) read with defaults for the rest; fields a
// newer program appends are skipped. Reserved fields are carried through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kzu {

struct BoxSettings {
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
  // Registration form.
  std::string account;
  std::string password;
  std::string name;
  std::string birthday;
  std::string question1;
  std::string answer1;
  std::string question2;
  std::string answer2;
  std::string email;
  std::string reservedText1;
  std::string reservedText2;
  // Web login: non-empty token means logged in, non-empty verified name means
  // the real name was verified.
  std::string token;
  std::string verifiedName;
  std::string accountId;
  std::vector<std::string> reservedList1;
  std::vector<std::string> reservedList2;
  int32_t resolutionIndex = 2;
  int32_t windowMode = 1;
  std::string machineCode;

  // False when the file is missing, empty or malformed; fields decoded before a
  // failure keep the values read.
  bool read(const std::filesystem::path& path);
  // Writes the whole file through a temp file and a rename, mode 0600 (it holds
  // the web token and a password); creates missing parent folders.
  [[nodiscard]] bool write(const std::filesystem::path& path) const;

  // The file bytes of this record.
  std::string encode() const;
  // Decodes file bytes into this record; same rules as read() (empty data is
  // all defaults and succeeds here).
  [[nodiscard]] bool decode(std::string_view data);

  bool operator==(const BoxSettings&) const = default;
};

}  // namespace kzu
