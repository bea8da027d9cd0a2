#include "support/JsonObject.h"

#include <cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kzu {
namespace {

// cJSON keeps every number as a double; an integer is one written without
// fraction or exponent. We only have the parsed value, so a whole value counts
// as an integer. From 2^53 on every double is whole: such numbers (ids,
// amounts) print as the whole decimal number the double holds, never as "%e".
bool isIntegral(const cJSON* item) {
  double d = item->valuedouble;
  return std::isfinite(d) && std::trunc(d) == d;
}

// Every digit of a whole double beyond 64 bits (up to 309 of them).
std::string wholeDecimal(double d) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", d);
  return buf;
}

}  // namespace

// A failure shows as an empty tree and in error().
JsonObject::JsonObject(const std::string& text) { (void)Parse(text); }

JsonObject::~JsonObject() { Clear(); }

void JsonObject::Clear() {
  if (root_) cJSON_Delete(root_);
  root_ = nullptr;
}

bool JsonObject::Parse(const std::string& text) {
  Clear();
  size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) >= 1 &&
         static_cast<unsigned char>(text[start]) <= 32)
    ++start;
  const char* begin = text.c_str() + start;
  const char* end = nullptr;
  root_ = cJSON_ParseWithLengthOpts(begin, text.size() - start, &end, false);
  if (!root_) {
    size_t offset = end && end >= begin ? static_cast<size_t>(end - begin) : 0;
    error_ = "prase json string error at " + text.substr(start + std::min(offset, text.size() - start));
    return false;
  }
  return true;
}

bool JsonObject::IsObject() const { return root_ && cJSON_IsObject(root_); }
bool JsonObject::IsArray() const { return root_ && cJSON_IsArray(root_); }
int JsonObject::ArraySize() const { return IsArray() ? cJSON_GetArraySize(root_) : 0; }

cJSON* JsonObject::member(const std::string& key) const {
  if (!IsObject()) return nullptr;
  // cJSON_GetObjectItem compares without regard to case and returns the first.
  return cJSON_GetObjectItem(root_, key.c_str());
}

bool JsonObject::KeyExist(const std::string& key) const { return member(key) != nullptr; }

bool JsonObject::Get(const std::string& key, std::string& value) const {
  cJSON* m = member(key);
  if (!m || !cJSON_IsString(m) || !m->valuestring) return false;
  value = m->valuestring;
  return true;
}

static bool numberToInt(const cJSON* m, int32_t& value) {
  if (!m || !cJSON_IsNumber(m)) return false;
  double d = std::trunc(m->valuedouble);
  // Out-of-range values clamp instead of overflowing the conversion.
  if (d >= 2147483647.0) {
    value = INT32_MAX;
  } else if (d <= -2147483648.0) {
    value = INT32_MIN;
  } else {
    value = static_cast<int32_t>(d);
  }
  return true;
}

bool JsonObject::Get(const std::string& key, int32_t& value) const { return numberToInt(member(key), value); }

bool JsonObject::Get(int index, int32_t& value) const {
  if (!IsArray() || index < 0 || index >= cJSON_GetArraySize(root_)) return false;
  return numberToInt(cJSON_GetArrayItem(root_, index), value);
}

bool JsonObject::Get(const std::string& key, JsonObject& value) const {
  cJSON* m = member(key);
  if (!m) return false;
  // A copy of the subtree, as printing it and parsing the text back would give,
  // but without the printer's rounding: cJSON prints 15 significant digits
  // when they read back nearly equal, which changes ids of 2^53 and above.
  cJSON* copy = cJSON_Duplicate(m, true);
  value.Clear();  // after the copy: `value` may be this object
  if (!copy) {
    value.error_ = "prase json string error at ";
    return false;
  }
  value.root_ = copy;
  return true;
}

std::string JsonObject::ValueAsString(const std::string& key) const {
  cJSON* m = member(key);
  if (!m) return {};
  if (cJSON_IsString(m)) return m->valuestring ? m->valuestring : "";
  if (cJSON_IsTrue(m)) return "true";
  if (cJSON_IsFalse(m)) return "false";
  if (!cJSON_IsNumber(m)) return {};
  char buf[128];
  double d = m->valuedouble;
  if (isIntegral(m)) {
    if (d < 0) {
      if (d >= -2147483648.0) {
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(d));
      } else if (d >= -9223372036854775808.0) {
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(d));
      } else {
        return wholeDecimal(d);
      }
    } else if (d <= 4294967295.0) {
      std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(d));
    } else if (d < 18446744073709551616.0) {
      std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(d));
    } else {
      return wholeDecimal(d);
    }
  } else if (std::fabs(d) < 1.0e-6 || std::fabs(d) > 1.0e9) {
    std::snprintf(buf, sizeof buf, "%e", d);
  } else {
    std::snprintf(buf, sizeof buf, "%f", d);
  }
  return buf;
}

}  // namespace kzu
