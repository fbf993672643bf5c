#include "base/strings.h"

#include <cstdint>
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

// Names people type compare without regard to case in their own script,
// not only in ASCII.
TEST(Strings, FoldCaseFoldsEveryScriptOfTheTable) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Printer 2", "printer 2"},
      {"Ékrant", "ékrant"},
      {"ÉKRANT", "ékrant"},
      {"ékrant", "ékrant"},
      {"SKÊRM", "skêrm"},
      {"Ëlsa ÀÖØÞ", "ëlsa àöøþ"},
      {"µ", "μ"},                    // micro sign folds to Greek mu
      {"ŁÓDŹ ĞİŸ ſ", "łódź ğİÿ s"},  // dotted I has no simple folding
      {"ǄǅǆƏƆȺ", "ǆǆǆəɔⱥ"},
      {"TIẾNG VIỆT", "tiếng việt"},
      {"Straße STRAẞE", "straße straße"},      // simple folding keeps sharp s
      {"ΣΊΣΥΦΟΣ σίσυφος", "σίσυφοσ σίσυφοσ"},  // final sigma too
      {"ΆΈΏϴ", "άέώθ"},
      {"ЀЁЂЏ ПРИВЕТ Ѣ Ӂ Ӏ", "ѐёђџ привет ѣ ӂ ӏ"},
      {"ԱՐԱՐԱՏ", "արարատ"},
      {"ႠႥ", "ⴀⴅ"},
      {"ＫＥＳＴ", "ｋｅｓｔ"},
      {"\u212A\u212B\u2126", "kåω"},  // kelvin, angstrom and ohm signs
      {"E\u0301", "e\u0301"},         // a combining accent stays after its letter
      {"中文 😀", "中文 😀"},
      // Bytes that are no UTF-8 stay as they are; the letters around them fold.
      {"A\xFF\xC3\x42\xE2\x82", "a\xFF\xC3\x62\xE2\x82"},  // "A", bad bytes, "B", cut off
      {"\xED\xA0\x80Z", "\xED\xA0\x80z"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FoldCase(c.in), c.want) << c.in;
}

// Over every code point: UTF-8 round trips, and folding lands on a scalar
// value that folds to itself (a run pointing into another run would leave
// two spellings of one name apart).
TEST(Strings, FoldingIsStableOverAllCodePoints) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string bytes;
    AppendUtf8(bytes, cp);
    ASSERT_EQ(Utf8SequenceLength(bytes, 0), bytes.size()) << std::hex << uint32_t{cp};
    ASSERT_EQ(DecodeUtf8(bytes, 0, bytes.size()), cp) << std::hex << uint32_t{cp};
    char32_t folded = FoldCodePoint(cp);
    ASSERT_TRUE(folded <= 0x10FFFF && (folded < 0xD800 || folded > 0xDFFF))
        << std::hex << uint32_t{cp};
    ASSERT_EQ(FoldCodePoint(folded), folded) << std::hex << uint32_t{cp};
  }
}

TEST(Strings, BidiControlsAreExactlyTheReorderingOnes) {
  for (char32_t cp : {0x061C, 0x200E, 0x200F, 0x202A, 0x202E, 0x2066, 0x2069}) {
    EXPECT_TRUE(IsBidiControl(cp)) << std::hex << uint32_t{cp};
  }
  for (char32_t cp : {0x061B, 0x200D, 0x2010, 0x2029, 0x202F, 0x2065, 0x206A, 0x05D0}) {
    EXPECT_FALSE(IsBidiControl(cp)) << std::hex << uint32_t{cp};
  }
}

TEST(Strings, JoinKeepsEveryPartInItsPlace) {
  EXPECT_EQ(Join({}, ", "), "");
  EXPECT_EQ(Join({"a"}, ", "), "a");
  EXPECT_EQ(Join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(Join({"", "b", ""}, "|"), "|b|");
}

}  // namespace
}  // namespace kestrovan::base
