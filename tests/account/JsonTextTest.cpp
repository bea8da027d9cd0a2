#include "JsonText.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonTextTest, EscapesControlBytesQuotesAndBackslashes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\"b\t", "a\\\"b\\t"},
      {std::string("\x01", 1), "\\u0001"},
      {std::string("\x1f\x7f", 2), "\\u001f\x7f"},
      {"\b\f\n\r\\", "\\b\\f\\n\\r\\\\"},
      {std::string("a\0b", 3), "a\\u0000b"},
      {"张三 /</script>", "张三 /</script>"},
  };
  for (const auto& c : cases) EXPECT_EQ(kzu::account::jsonEscape(c.in), c.out) << c.in;
}

TEST(JsonTextTest, ObjectKeepsTheGivenMemberOrder) {
  EXPECT_EQ(kzu::account::jsonStringObject({{"name", "a\"b"}, {"idCardNo", "1"}}),
            R"({"name":"a\"b","idCardNo":"1"})");
  EXPECT_EQ(kzu::account::jsonStringObject({}), "{}");
}

}  // namespace
