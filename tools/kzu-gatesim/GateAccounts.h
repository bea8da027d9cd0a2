// Accounts the simulated gate knows: in memory, optionally kept in a file.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kzu::gatesim {

struct Account {
  std::string password, userName, question1, answer1, question2, answer2, birthday, email;
  bool locked = false;
  std::vector<std::string> roles;
};

class GateAccounts {
 public:
  // With a file, accounts are read from it now and written back after every change.
  explicit GateAccounts(std::filesystem::path file = {});
  std::optional<Account> Find(const std::string& name) const;
  // False when the name is taken.
  bool Add(const std::string& name, const Account& account);
  void Update(const std::string& name, const Account& account);
  size_t Size() const;

 private:
  void SaveLocked() const;
  mutable std::mutex mutex_;
  std::filesystem::path file_;
  std::map<std::string, Account> accounts_;
};

}  // namespace kzu::gatesim
