#include "base/strings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrovan::base {
namespace {

// The forms a decoder must refuse are the ones that let one text pass for
// another: overlong encodings, surrogates, code points past U+10FFFF.
TEST(Strings, Utf8SequencesAreWellFormedOrRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t length;  // of the sequence at 0
  } cases[] = {
      {"ASCII", "a", 1},
      {"two bytes", "\xC3\xA9", 2},
      {"three bytes", "\xE2\x82\xAC", 3},
      {"four bytes", "\xF0\x9F\x98\x80", 4},
      {"highest code point", "\xF4\x8F\xBF\xBF", 4},
      {"overlong two", "\xC0\xAF", 0},
      {"overlong three", "\xE0\x80\xAF", 0},
      {"overlong four", "\xF0\x8F\xBF\xBF", 0},
      {"surrogate", "\xED\xA0\x80", 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"lone continuation", "\x80", 0},
      {"cut short", "\xE2\x82", 0},
      {"bad continuation", "\xE2\x28\xA1", 0},
      {"invalid lead", "\xFF", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8SequenceLength(c.bytes, 0), c.length);
    EXPECT_EQ(IsValidUtf8(c.bytes), c.length == c.bytes.size());
    EXPECT_EQ(IsValidUtf8("ok " + c.bytes + " ok"), c.length == c.bytes.size());
  }
  EXPECT_TRUE(IsValidUtf8(""));
}

TEST(Strings, JoinKeepsEveryPartInItsPlace) {
  EXPECT_EQ(Join({}, ", "), "");
  EXPECT_EQ(Join({"a"}, ", "), "a");
  EXPECT_EQ(Join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(Join({"", "b", ""}, "|"), "|b|");
}

}  // namespace
}  // namespace kestrovan::base
