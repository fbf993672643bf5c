/*
 * Pins down the JSON writer and reader by exact bytes. The writer tests compare whole outputs, so
 * layout, number form and escapes are all fixed. The reader tests walk one document key by key,
 * then feed broken ones and check that the failure is recorded in the reader as well as returned.
 */
#include "base/json.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestrovan::base {
namespace {

TEST(JsonWriter, IndentedLayoutWithEmptyContainers) {
  std::string out;
  JsonWriter w(&out);
  w.BeginObject();
  w.Key("a");
  w.Int(1);
  w.Key("list");
  w.BeginArray();
  w.String("x");
  w.BeginObject();
  w.EndObject();
  w.EndArray();
  w.Key("empty");
  w.BeginArray();
  w.EndArray();
  w.Key("n");
  w.Null();
  w.EndObject();
  EXPECT_EQ(out,
            "{\n  \"a\": 1,\n  \"list\": [\n    \"x\",\n    {}\n  ],\n  \"empty\": [],\n"
            "  \"n\": null\n}");
  std::string compact;
  JsonWriter c(&compact, 0);
  c.BeginObject();
  c.Key("a");
  c.BeginArray();
  c.Bool(true);
  // This is 2^64 - 1, the largest unsigned 64-bit value, which a path through a signed integer or
  // a double could not keep exactly.
  c.Uint(18446744073709551615ULL);
  c.EndArray();
  c.EndObject();
  EXPECT_EQ(compact, "{\"a\":[true,18446744073709551615]}");
}

TEST(JsonWriter, FloatsInShortestForm) {
  struct Case {
    double v;
    const char* want;
  };
  // The pairs around the switch to exponents matter most: 0.000001 stays in plain digits while
  // 1e-7 does not, and the exponent has a plus sign but no zero padding.
  Case cases[] = {{0, "0"},
                  {100, "100"},
                  {12.5, "12.5"},
                  {0.1, "0.1"},
                  {-3.25, "-3.25"},
                  {1e-7, "1e-7"},
                  {1e21, "1e+21"},
                  {123456789.125, "123456789.125"},
                  {1.0 / 3, "0.3333333333333333"},
                  {0.000001, "0.000001"}};
  for (const auto& c : cases) {
    std::string out;
    AppendJsonFloat(&out, c.v);
    EXPECT_EQ(out, c.want);
  }
  // JSON has no NaN, so null is written to keep the output parseable.
  std::string nan;
  AppendJsonFloat(&nan, std::nan(""));
  EXPECT_EQ(nan, "null");
}

TEST(JsonWriter, StringEscapes) {
  std::string out;
  // The spaces after \x01, \xa8 and \xa9 end the hex escapes, which would otherwise swallow a
  // following hex digit such as the d or b. U+2028 is escaped, valid UTF-8 passes through, and the
  // stray byte 0xff becomes U+FFFD.
  AppendJsonString(&out, "q\"b\\n\n\r\t\x01 \xe2\x80\xa8 d\xc3\xa9 bad\xff");
  EXPECT_EQ(out, "\"q\\\"b\\\\n\\n\\r\\t\\u0001 \\u2028 d\xc3\xa9 bad\xef\xbf\xbd\"");
}

TEST(JsonReader, DecodesStringsAndSkipsNestedValues) {
  JsonReader r(
      R"({"k\u00e9y": "a\"\u00e9\ud83d\ude00\ud800x", "skip": [1, {"x": [true, null]}], "n": -1.5e3})");
  ASSERT_TRUE(r.BeginObject());
  std::string_view key, s;
  std::string scratch;
  ASSERT_TRUE(r.NextKey(&key));
  EXPECT_EQ(key, "k\xc3\xa9y");
  ASSERT_TRUE(r.ReadString(&s, &scratch));
  EXPECT_EQ(s, "a\"\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbdx");
  ASSERT_TRUE(r.NextKey(&key));
  EXPECT_EQ(key, "skip");
  ASSERT_TRUE(r.Skip());
  ASSERT_TRUE(r.NextKey(&key));
  std::string_view num;
  ASSERT_TRUE(r.ReadNumber(&num));
  EXPECT_EQ(num, "-1.5e3");
  // NextKey returns false both at the closing brace and on an error, so failed() is needed to tell
  // them apart.
  EXPECT_FALSE(r.NextKey(&key));
  EXPECT_FALSE(r.failed());
  EXPECT_TRUE(r.AtEnd());
}

TEST(JsonReader, RejectsMalformedInput) {
  const char* bad[] = {"",     "{",   "{\"a\" 1}", "{\"a\":1,}", "[1,]",    "[01]",
                       "[1.]", "[-]", "[1e]",      "\"a\nb\"",   "\"\\x\"", "\"\\u12g4\"",
                       "tru",  "nul", "{} x",      "{'a':1}",    "[1 2]",   "\"open"};
  for (const char* s : bad) {
    JsonReader r(s);
    // Both calls are needed: in "{} x" the value itself is fine and only AtEnd notices the
    // trailing text.
    bool ok = r.Skip() && r.AtEnd();
    EXPECT_FALSE(ok) << s;
    EXPECT_TRUE(r.failed()) << s;
  }
}

TEST(JsonReader, RefusesExcessiveNesting) {
  std::string deep(100000, '[');
  JsonReader r(deep);
  EXPECT_FALSE(r.Skip());
  // The brackets are never closed, so Skip would fail anyway; the message shows that the depth
  // limit stopped it, not the end of input.
  EXPECT_NE(r.error().find("max depth"), std::string::npos);
}

}  // namespace
}  // namespace kestrovan::base
