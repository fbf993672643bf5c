#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "base/context.h"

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
      // Bidirectional controls would reorder what follows them on screen.
      {Format("%q", "a\u202Egnp.exe\u2066\u200F"), "\"a\\u202egnp.exe\\u2066\\u200f\""},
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

// Floats are written by the library's own code, not printf (which follows
// the locale); in the "C" locale the tests run in, the two must agree on
// every verb, flag, width and precision.
TEST(Format, FloatsAsPrintfWritesThemInTheCLocale) {
  const char* specs[] = {"%f",      "%.0f",   "%.1f",    "%.2f",  "%.3f",   "%9.1f",
                         "%-9.1f|", "%09.2f", "%+.1f",   "% .1f", "%#.0f",  "%F",
                         "%e",      "%.2e",   "% e",     "%#.0e", "%E",     "%g",
                         "%.3g",    "%#g",    "%#.3g",   "%G",    "%10.4g", "%-10.4g|",
                         "%.0g",    "%.10g",  "%+08.3e", "%012g", "%.17g",  "%.30f"};
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {0,       -0.0,  0.5,      1.25, 2.5,  -2.5,        0.05,        12.25,
                           3.14159, 99.95, 999999.5, 1e-5, 1e-4, 123456789.0, 1e21,        -1e300,
                           5e-324,  0.1,   100,      1e15, inf,  -inf,        std::nan("")};
  for (const char* spec : specs) {
    for (double v : values) {
      char want[512];
      std::snprintf(want, sizeof want, spec, v);
      if (std::string_view(spec) == "%#g" && v == 999999.5) {
        // The C library here writes "1.e+06", dropping the zeros '#' keeps.
        std::snprintf(want, sizeof want, "1.00000e+06");
      }
      EXPECT_EQ(Format(spec, v), want) << spec << " of " << want;
    }
  }
  // Whole numbers under float verbs are converted first, as printf would.
  EXPECT_EQ(Format("%.1f|%e|%g", 3, int64_t{-7}, uint64_t{1000000}), "3.0|-7.000000e+00|1e+06");
  // %v is the shortest text that reads back; with a precision it is %g.
  EXPECT_EQ(Format("%v|%v|%.3v|%6v|", 0.1, 1e21, 3.14159, 2.5), "0.1|1e+21|3.14|   2.5|");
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

TEST(Format, KindsLookThroughWrappersWithoutOne) {
  Error timed(ErrorKind::kTimedOut, "i/o timeout");
  Error wrapped = Errorf("dial tcp %s: %w", "tls.example:443", timed);
  EXPECT_EQ(wrapped.message(), "dial tcp tls.example:443: i/o timeout");
  EXPECT_EQ(wrapped.kind(), ErrorKind::kTimedOut);
  EXPECT_EQ(Error::Wrap("outer", wrapped).kind(), ErrorKind::kTimedOut);
  // A kind of its own wins over the cause's, and the cause stays reachable.
  Error own = Errorf(ErrorKind::kIO, "save: %w", wrapped);
  EXPECT_EQ(own.kind(), ErrorKind::kIO);
  EXPECT_TRUE(own.Is(timed));
  EXPECT_EQ(Error::Wrap(ErrorKind::kTLS, "x", timed).kind(), ErrorKind::kTLS);
  // Formatted with %v the cause is only text: its kind is not inherited.
  EXPECT_EQ(Errorf("see %v", timed).kind(), ErrorKind::kNone);
  EXPECT_EQ(Error::Wrap("outer", Error("plain")).kind(), ErrorKind::kNone);
  EXPECT_EQ(Error().kind(), ErrorKind::kNone);
  // The contexts' own errors.
  EXPECT_EQ(Canceled().kind(), ErrorKind::kCancelled);
  EXPECT_EQ(DeadlineExceeded().kind(), ErrorKind::kDeadline);
}

// Reports keep kinds as codes: two kinds sharing one would be one kind.
TEST(Format, EveryKindHasACodeOfItsOwn) {
  std::set<std::string> codes;
  for (auto k : {ErrorKind::kCancelled, ErrorKind::kDeadline, ErrorKind::kNameNotFound,
                 ErrorKind::kRefused, ErrorKind::kTimedOut, ErrorKind::kTLS, ErrorKind::kNotFound,
                 ErrorKind::kInvalidInput, ErrorKind::kIO, ErrorKind::kNotPermitted}) {
    std::string code = ErrorKindCode(k);
    EXPECT_FALSE(code.empty());
    EXPECT_TRUE(codes.insert(code).second) << code;
  }
  EXPECT_STREQ(ErrorKindCode(ErrorKind::kNone), "");
}

}  // namespace
}  // namespace kestrovan::base
