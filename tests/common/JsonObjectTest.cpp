/*
 * Tests JsonObject: parsing text, typed Get by key or by array index, taking a member out as its
 * own JsonObject, and formatting a value with ValueAsString. A failed typed lookup returns false
 * and leaves the output as it was. A failed Parse empties the tree and sets error().
 */
#include <gtest/gtest.h>

#include "support/JsonObject.h"

namespace {

using kzu::JsonObject;

TEST(JsonObject, TypedLookups) {
  // Leading spaces before the object are accepted, and the keys differ in case from the lookups
  // below.
  JsonObject j(R"(  {"Code":200.9,"s":"200","data":null,"neg":-7.9,"arr":[1,2.5,"x"],"obj":{"k":"v"}})");
  int32_t n = 0;
  EXPECT_TRUE(j.Get("code", n));  // keys match without regard to case
  // A double goes to int32_t by truncation toward zero: 200.9 gives 200, and -7.9 gives -7.
  EXPECT_EQ(n, 200);
  EXPECT_TRUE(j.Get("neg", n));
  EXPECT_EQ(n, -7);
  n = 42;
  // The string "200" is not converted to a number.
  EXPECT_FALSE(j.Get("s", n));
  EXPECT_EQ(n, 42);
  EXPECT_TRUE(j.KeyExist("data"));
  std::string s = "keep";
  // A null member exists, yet no typed Get succeeds on it.
  EXPECT_FALSE(j.Get("data", s));
  EXPECT_EQ(s, "keep");
  EXPECT_FALSE(j.KeyExist("missing"));

  JsonObject arr;
  ASSERT_TRUE(j.Get("arr", arr));
  // Element 1 is 2.5 and gives 2. Element 2 is the string "x", 3 is past the end and -1 is
  // negative, so all three fail.
  EXPECT_TRUE(arr.Get(1, n));
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(arr.Get(2, n));
  EXPECT_FALSE(arr.Get(3, n));
  EXPECT_FALSE(arr.Get(-1, n));
  EXPECT_FALSE(j.Get(0, n));  // not an array

  JsonObject obj;
  ASSERT_TRUE(j.Get("obj", obj));
  EXPECT_TRUE(obj.Get("K", s));
  EXPECT_EQ(s, "v");
}

TEST(JsonObject, ValueAsString) {
  struct Case {
    const char* json;
    const char* expected;
  };
  // Whole numbers print as integers. Other numbers print with six digits after the point, in fixed
  // or exponent form as the rows show. Containers, null and a non-object root give "". From 2^53
  // up, the stored double prints in full: 123456789012345678 comes back as its nearest double,
  // 123456789012345680.
  const Case cases[] = {
      {R"({"x":-5})", "-5"},
      {R"({"x":3000000000})", "3000000000"},
      {R"({"x":-3000000000})", "-3000000000"},
      {R"({"x":0.5})", "0.500000"},
      {R"({"x":0.0000001})", "1.000000e-07"},
      {R"({"x":12345678901.5})", "1.234568e+10"},
      {R"({"x":true})", "true"},
      {R"({"x":false})", "false"},
      {R"({"x":"text"})", "text"},
      {R"({"x":[1]})", ""},
      {R"({"x":{}})", ""},
      {R"({"x":null})", ""},
      {R"([1,2])", ""},
      // From 2^53 on: whole decimal numbers, never "%e".
      {R"({"x":9007199254740991})", "9007199254740991"},
      {R"({"x":9007199254740992})", "9007199254740992"},
      {R"({"x":-9007199254740992})", "-9007199254740992"},
      {R"({"x":123456789012345678})", "123456789012345680"},
      {R"({"x":18446744073709551615})", "18446744073709551616"},
      {R"({"x":-9223372036854775808})", "-9223372036854775808"},
      {R"({"x":1e20})", "100000000000000000000"},
      {R"({"x":-1e20})", "-100000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonObject(c.json).ValueAsString("x"), c.expected) << c.json;
  // A member taken out as an object keeps its big numbers whole too.
  JsonObject inner;
  // 9007199254740993 has no exact double and becomes ...992, still printed whole in the extracted
  // object.
  ASSERT_TRUE(JsonObject(R"({"data":{"id":9007199254740993}})").Get("data", inner));
  EXPECT_EQ(inner.ValueAsString("id"), "9007199254740992");
  std::string huge = JsonObject(R"({"x":1e300})").ValueAsString("x");
  // 1e300 prints as 301 plain digits starting with "1000"; only these properties are checked, not
  // every digit.
  EXPECT_EQ(huge.size(), 301u);
  EXPECT_EQ(huge.substr(0, 4), "1000");
  EXPECT_EQ(huge.find_first_not_of("0123456789"), std::string::npos);
}

TEST(JsonObject, FailedParseLeavesEmptyTreeAndMessage) {
  JsonObject j;
  ASSERT_TRUE(j.Parse(R"({"a":1})"));
  // The failed second Parse drops the tree from the first, so "a" is gone below, and error()
  // starts with a fixed prefix followed by the position.
  EXPECT_FALSE(j.Parse(R"({"a":1,)"));
  EXPECT_EQ(j.error().rfind("prase json string error at ", 0), 0u) << j.error();
  int32_t n = 0;
  EXPECT_FALSE(j.Get("a", n));
  EXPECT_FALSE(j.KeyExist("a"));
  EXPECT_EQ(j.ValueAsString("a"), "");
  JsonObject empty;
  EXPECT_FALSE(empty.Get("a", n));
  // An empty string does not parse.
  EXPECT_FALSE(empty.Parse(""));
}

}  // namespace
