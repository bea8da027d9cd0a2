// Reader for INI-style text (sections, key=value lines, ';'/'#' comments), from a
// file or from memory. It never writes. Failures are result codes plus a message
// kept in the object; nothing throws.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

enum IniResult : int {
  INI_OK = 0,
  INI_ERR_EMPTY_TEXT = -1,
  INI_ERR_UNMATCHED_BRACKETS = 2,
  INI_ERR_SECTION_EMPTY = 3,
  INI_ERR_SECTION_EXISTS = 4,
  INI_ERR_PARSE_KEY_VALUE = 5,
  INI_ERR_OPEN_FILE = 6,
  INI_ERR_KEY_NOT_FOUND = 8,
  INI_ERR_SECTION_NOT_FOUND = 9,
};

struct IniItem {
  std::string key;            // trimmed
  std::string value;          // trimmed
  std::string comment;        // one "\n" per blank or comment line before it
  std::string right_comment;  // always empty
};

struct IniSection {
  std::string name;  // trimmed, ASCII lower case; the first section is ""
  std::string comment;
  std::string right_comment;
  std::vector<IniItem> items;  // in line order; duplicates kept, lookups find the first
};

class IniFile {
 public:
  IniFile() = default;
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // Parses a file (is_file) or the text itself. Returns an IniResult code; on a
  // failing line the sections parsed so far stay.
  int Load(const std::string& text_or_path, bool is_file);

  int GetValue(const std::string& section, const std::string& key, std::string* value, std::string* comment);
  int GetValue(const std::string& section, const std::string& key, std::string* value);
  int GetStringValue(const std::string& section, const std::string& key, std::string* value);
  // Always writes *value (atoi of the text, 0 when missing); returns the lookup's code.
  int GetIntValue(const std::string& section, const std::string& key, int* value);

  // First section whose stored name equals `name` byte for byte, or nullptr.
  IniSection* GetSection(const std::string& name);
  const std::vector<IniSection*>& sections() const { return sections_; }

  void Release();

  const std::string& file_path() const { return file_path_; }
  // Message of the last failing operation; a success does not clear it.
  std::string error_msg;

 private:
  int parse(std::istream& in);
  int parseSection(const std::string& line, std::string& pendingComment, IniSection*& current);
  int parseKeyValue(const std::string& line, std::string& pendingComment, IniSection* current);

  std::vector<IniSection*> sections_;
  // First section of each stored name, so lookups stay constant-time on
  // texts with many sections.
  std::unordered_map<std::string, IniSection*> section_index_;
  std::string file_path_;
};
