/*
 * Parses INI text line by line into heap-allocated sections owned by sections_, with
 * section_index_ mapping each stored name to its first section. Load resets the object, then parse
 * routes each trimmed line to parseSection or parseKeyValue, which append to the current section.
 * Lookups go through GetSection and then a linear search of that section's items. Release deletes
 * everything and is run by both Load and the destructor.
 */
#include "support/IniFile.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* kTrimSet = " \t\r\n";

std::string trim(const std::string& s) {
  auto first = s.find_first_not_of(kTrimSet);
  if (first == std::string::npos) return {};
  auto last = s.find_last_not_of(kTrimSet);
  return s.substr(first, last - first + 1);
}

std::string toLowerAscii(std::string s) {
  for (char& c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    // Only ASCII bytes are lowered, so UTF-8 section names keep their bytes.
    if (u < 0x80) c = static_cast<char>(std::tolower(u));
  }
  return s;
}

}  // namespace

IniFile::~IniFile() { Release(); }

void IniFile::Release() {
  for (IniSection* s : sections_) delete s;
  sections_.clear();
  section_index_.clear();
  file_path_.clear();
}

int IniFile::Load(const std::string& text_or_path, bool is_file) {
  Release();
  if (is_file) {
    // The path is recorded before the open attempt, so it stays set even when opening fails.
    file_path_ = text_or_path;
    std::ifstream in(text_or_path);
    if (!in) {
      error_msg = "open" + text_or_path + " file failed";
      return INI_ERR_OPEN_FILE;
    }
    return parse(in);
  }
  if (text_or_path.empty()) return INI_ERR_EMPTY_TEXT;
  std::istringstream in(text_or_path);
  return parse(in);
}

int IniFile::parse(std::istream& in) {
  // Keys before any header land in this nameless section, reachable as GetSection("").
  auto* unnamed = new IniSection();
  sections_.push_back(unnamed);
  section_index_.emplace(unnamed->name, unnamed);
  IniSection* current = unnamed;
  std::string pendingComment;
  std::string raw;
  while (std::getline(in, raw)) {
    std::string line = trim(raw);
    // The comment text itself is dropped; only one newline per skipped line is kept and attached
    // to the next section or key.
    if (line.empty() || line[0] == ';' || line[0] == '#') {
      pendingComment += "\n";
      continue;
    }
    int rc =
        line[0] == '[' ? parseSection(line, pendingComment, current) : parseKeyValue(line, pendingComment, current);
    if (rc != INI_OK) return rc;
    pendingComment.clear();
  }
  return INI_OK;
}

int IniFile::parseSection(const std::string& line, std::string& pendingComment, IniSection*& current) {
  auto close = line.find(']');
  if (close == std::string::npos) {
    error_msg = "no matched ] found";
    return INI_ERR_UNMATCHED_BRACKETS;
  }
  // A header of blanks such as "[ ]" passes this test, trims to "" and then fails as existing,
  // since the nameless section is already registered.
  if (close == 1) {
    error_msg = "section name is empty";
    return INI_ERR_SECTION_EMPTY;
  }
  std::string name = trim(line.substr(1, close - 1));
  // Existence is tested with the name as written, before lower-casing.
  if (GetSection(name) != nullptr) {
    error_msg = "section " + name + "already exist";
    return INI_ERR_SECTION_EXISTS;
  }
  auto* section = new IniSection();
  section->name = toLowerAscii(name);
  section->comment = pendingComment;
  sections_.push_back(section);
  // emplace keeps an existing entry, so when two headers store the same lower-cased name the index
  // keeps pointing at the first.
  section_index_.emplace(section->name, section);
  current = section;
  return INI_OK;
}

int IniFile::parseKeyValue(const std::string& line, std::string& pendingComment, IniSection* current) {
  // Only the first '=' splits, so "a=b=c" gives key "a" and value "b=c".
  auto eq = line.find('=');
  if (eq == std::string::npos) {
    error_msg = "parse line failed:" + line;
    return INI_ERR_PARSE_KEY_VALUE;
  }
  IniItem item;
  item.key = trim(line.substr(0, eq));
  item.value = trim(line.substr(eq + 1));
  item.comment = pendingComment;
  current->items.push_back(std::move(item));
  return INI_OK;
}

IniSection* IniFile::GetSection(const std::string& name) {
  auto it = section_index_.find(name);
  return it == section_index_.end() ? nullptr : it->second;
}

int IniFile::GetValue(const std::string& section, const std::string& key, std::string* value, std::string* comment) {
  IniSection* s = GetSection(section);
  if (!s) {
    error_msg = "not find the section " + section;
    return INI_ERR_SECTION_NOT_FOUND;
  }
  for (const IniItem& item : s->items) {
    if (item.key == key) {
      if (value) *value = item.value;
      if (comment) *comment = item.comment;
      return INI_OK;
    }
  }
  error_msg = "not find the key " + key;
  return INI_ERR_KEY_NOT_FOUND;
}

int IniFile::GetValue(const std::string& section, const std::string& key, std::string* value) {
  return GetValue(section, key, value, nullptr);
}

int IniFile::GetStringValue(const std::string& section, const std::string& key, std::string* value) {
  return GetValue(section, key, value, nullptr);
}

int IniFile::GetIntValue(const std::string& section, const std::string& key, int* value) {
  std::string text;
  int rc = GetValue(section, key, &text, nullptr);
  *value = rc == INI_OK ? std::atoi(text.c_str()) : 0;
  return rc;
}
