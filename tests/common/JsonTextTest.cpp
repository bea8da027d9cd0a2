/*
 * Checks that jsonStringObject writes name/value pairs as a JSON object text, escaping names and
 * values alike. An initializer list keeps its order, while a std::map gives its sorted key order.
 */
#include "support/JsonText.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(JsonTextTest, ObjectKeepsTheMemberOrderAndEscapesEveryValue) {
  struct Case {
    std::string value;
    std::string escaped;
  };
  const Case cases[] = {
      {"a\"b\t", "a\\\"b\\t"},
      {std::string("\x01", 1), "\\u0001"},
      {std::string("\x1f\x7f", 2), "\\u001f\x7f"},
      {"\b\f\n\r\\", "\\b\\f\\n\\r\\\\"},
      {std::string("a\0b", 3), "a\\u0000b"},
      {"张三 /</script>", "张三 /</script>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kzu::jsonStringObject({{"name", c.value}, {"idCardNo", "1"}}),
              "{\"name\":\"" + c.escaped + "\",\"idCardNo\":\"1\"}")
        << c.value;
  EXPECT_EQ(kzu::jsonStringObject({}), "{}");
}

TEST(JsonTextTest, AMapGivesItsKeyOrderAndNamesAreEscapedToo) {
  // The HTTP client's JSON posts hand their members over as a map.
  const std::map<std::string, std::string> members = {{"b", "中"}, {"a", "\x01\\"}, {"k\"", "v"}};
  // The map sorts "a" before "b", and the quote inside the name "k\"" is escaped like a value's.
  EXPECT_EQ(kzu::jsonStringObject(members), "{\"a\":\"\\u0001\\\\\",\"b\":\"中\",\"k\\\"\":\"v\"}");
  EXPECT_EQ(kzu::jsonStringObject(std::map<std::string, std::string>{}), "{}");
}

}  // namespace
