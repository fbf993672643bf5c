#include "base/format.h"

#include <gtest/gtest.h>

namespace kestrovan::base {
namespace {

TEST(Format, Verbs) {
  struct Case {
    std::string got, want;
  };
  Error err("boom");
  Case cases[] = {
      {Format("unknown profile %q", "sl ow"), "unknown profile \"sl ow\""},
      {Format("%q", "a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\x01\""},
      {Format("%q", "d\xc3\xa9j\xe0 \xff"), "\"d\xc3\xa9j\\xe0 \\xff\""},
      {Format("%d of %d", 3, int64_t{-9}), "3 of -9"},
      {Format("%.1f ms, %.2f%%", 12.25, 3.14159), "12.2 ms, 3.14%"},
      {Format("%v|%s", err, std::string("x")), "boom|x"},
      {Format("%v %v", 1.5, uint64_t{7}), "1.5 7"},
      {Format("%5d|%-4s|", 42, "ab"), "   42|ab  |"},
      {Format("%d %d", 1), "1 %!d(MISSING)"},
      {Format("%v", Error()), "<nil>"},
      {Format("%t %v", true, false), "true false"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, ErrorfKeepsWrappedCause) {
  Error root("no such file");
  Error wrapped = Errorf("parse targets: %w", root);
  EXPECT_EQ(wrapped.message(), "parse targets: no such file");
  EXPECT_TRUE(wrapped.Is(root));
  EXPECT_EQ(wrapped.Unwrap(), root);
  Error twice = Errorf("load: %w", wrapped);
  EXPECT_TRUE(twice.Is(root));
  Error plain = Errorf("see %v", root);
  EXPECT_FALSE(plain.Is(root));
  EXPECT_EQ(plain.message(), "see no such file");
}

}  // namespace
}  // namespace kestrovan::base
