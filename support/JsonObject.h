// Read-side JSON wrapper over cJSON: one owned tree, typed lookups by key (ASCII
// case-insensitive, first match wins) or array index. Nothing throws.
#pragma once

#include <cstdint>
#include <string>

struct cJSON;

namespace kzu {

class JsonObject {
 public:
  JsonObject() = default;
  explicit JsonObject(const std::string& text);
  virtual ~JsonObject();
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  // Clears, then parses. On failure the tree stays empty and error() reads
  // "prase json string error at " + the text from where parsing stopped.
  [[nodiscard]] bool Parse(const std::string& text);
  void Clear();

  bool KeyExist(const std::string& key) const;
  bool Get(const std::string& key, std::string& value) const;
  bool Get(const std::string& key, int32_t& value) const;
  bool Get(int index, int32_t& value) const;
  bool Get(const std::string& key, JsonObject& value) const;
  std::string ValueAsString(const std::string& key) const;

  bool IsObject() const;
  bool IsArray() const;
  int ArraySize() const;
  const std::string& error() const { return error_; }

 private:
  cJSON* member(const std::string& key) const;
  cJSON* root_ = nullptr;
  std::string error_;
};

}  // namespace kzu
