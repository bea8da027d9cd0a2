/*
 * Keeps the simulated gate's accounts in a mutex-guarded map and, when a file is given, mirrors
 * them in it. The constructor loads the file once, and every Add that succeeds and every Update
 * rewrites the whole file from the map. Each line is one account with hex fields separated by
 * spaces: name, password, user name, both questions and answers, birthday, email, locked flag,
 * then the roles.
 */
#include "tools/kzu-gatesim/GateAccounts.h"

#include <cstdio>
#include <sstream>

#include "platform/Platform.h"

namespace kzu::gatesim {
namespace {

// Fields are hex so any byte (tabs, GBK) survives a line-based file.
std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Takes the digits two at a time, so a trailing odd digit is dropped; an empty field gives an
// empty string, which keeps empty passwords or emails intact.
std::string unhex(const std::string& s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

GateAccounts::GateAccounts(std::filesystem::path file) : file_(std::move(file)) {
  if (file_.empty()) return;
  auto text = kzu::platform::readFile(file_);
  if (!text) return;
  std::istringstream lines(*text);
  std::string line;
  // Lines with fewer than ten fields are skipped, and a name seen twice keeps its last line. No
  // lock is taken because the object is not shared yet.
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ' ')) f.push_back(unhex(field));
    if (f.size() < 10) continue;
    Account a{f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9] == "1", {}};
    for (size_t i = 10; i < f.size(); ++i) a.roles.push_back(f[i]);
    accounts_[f[0]] = a;
  }
}

std::optional<Account> GateAccounts::Find(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = accounts_.find(name);
  if (it == accounts_.end()) return std::nullopt;
  return it->second;
}

bool GateAccounts::Add(const std::string& name, const Account& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  // emplace leaves an existing account untouched, so the file is rewritten only when the name was
  // new.
  if (!accounts_.emplace(name, account).second) return false;
  SaveLocked();
  return true;
}

void GateAccounts::Update(const std::string& name, const Account& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Inserts the account when the name is unknown, otherwise replaces it whole, roles included.
  accounts_[name] = account;
  SaveLocked();
}

size_t GateAccounts::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accounts_.size();
}

// The caller must hold mutex_; accounts are written in name order because the map is sorted.
void GateAccounts::SaveLocked() const {
  if (file_.empty()) return;
  std::string out;
  for (const auto& [name, a] : accounts_) {
    std::vector<std::string> f = {name,        a.password, a.userName, a.question1, a.answer1,
                                  a.question2, a.answer2,  a.birthday, a.email,     a.locked ? "1" : "0"};
    f.insert(f.end(), a.roles.begin(), a.roles.end());
    for (size_t i = 0; i < f.size(); ++i) out += (i ? " " : "") + hex(f[i]);
    out += "\n";
  }
  // The file holds passwords: only the owner may read it.
  if (!kzu::platform::writeFileAtomic(file_, out, 0600))
    std::fprintf(stderr, "kzu-gatesim: cannot save the accounts to %s\n", file_.c_str());
}

}  // namespace kzu::gatesim
