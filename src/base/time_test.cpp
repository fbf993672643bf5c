/*
 * Checks the text forms and the arithmetic of times and durations. The table tests print a value
 * and read the same text back, so the writer and the parser must agree on one form. Another test
 * feeds malformed text and expects a refusal. The arithmetic test covers the carry into whole
 * seconds and spans too long for a count of nanoseconds.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace kestrovan::base {
namespace {

TEST(Time, ZeroTime) {
  Time t;
  EXPECT_TRUE(t.IsZero());
  EXPECT_EQ(t.RFC3339(), "0001-01-01T00:00:00Z");
  auto p = Time::ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p.value().IsZero());
  EXPECT_EQ(p.value(), t);
}

TEST(Time, RFC3339RoundTrips) {
  struct Case {
    int64_t sec;
    int32_t nsec, offset;
    const char* text;
  };
  // 1765774389 is 20437 days and 17589 s, which is 04:53:09 UTC; 19800 s (5 h 30 min) behind UTC,
  // the printed day falls back to the 14th. The last row lies before the epoch.
  Case cases[] = {
      {1765774389, 0, 0, "2025-12-15T04:53:09Z"},
      {1765774389, 120000000, 7200, "2025-12-15T06:53:09.12+02:00"},
      {1765774389, 1, -19800, "2025-12-14T23:23:09.000000001-05:30"},
      {951782400, 999999999, 0, "2000-02-29T00:00:00.999999999Z"},
      {-1, 0, 0, "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    Time t = Time::FromUnix(c.sec, c.nsec, c.offset);
    EXPECT_EQ(t.RFC3339(), c.text);
    auto p = Time::ParseRFC3339(c.text);
    ASSERT_TRUE(p.ok()) << c.text << ": " << p.error().message();
    EXPECT_EQ(p.value(), t) << c.text;
  }
}

TEST(Time, ParseRejectsMalformed) {
  // Some of these have the right shape but name no real time: month 13, 29 February 2025, hour 24.
  for (const char* s :
       {"", "2025-12-15", "2025-12-15T04:53:09", "2025-13-15T04:53:09Z", "2025-02-29T00:00:00Z",
        "2025-12-15T24:00:00Z", "2025-12-15T04:53:09.Z", "2025-12-15T04:53:09+0200",
        "2025-12-15T04:53:09Zjunk", "20x5-12-15T04:53:09Z"}) {
    EXPECT_FALSE(Time::ParseRFC3339(s).ok()) << s;
  }
}

TEST(Time, CompactStampUsesOwnZone) {
  Time t = Time::FromUnix(1765774389, 5, 2 * 3600);
  EXPECT_EQ(t.CompactStamp(), "20251215-065309");
  EXPECT_EQ(t.In(0).CompactStamp(), "20251215-045309");
}

TEST(Time, ArithmeticAcrossSecondBoundary) {
  Time a = Time::FromUnix(100, 900000000);
  // 0.9 s + 0.25 s = 1.15 s, so one whole second must carry.
  Time b = a.Add(Milliseconds(250));
  EXPECT_EQ(b.unix_seconds(), 101);
  EXPECT_EQ(b.nanoseconds(), 150000000);
  EXPECT_EQ(b.Sub(a), Milliseconds(250));
  EXPECT_EQ(a.Sub(b), Milliseconds(-250));
  EXPECT_TRUE(a.Before(b));
  // Centuries apart (the zero time against today) saturate.
  Time now = Time::FromUnix(1797310389, 0);
  // The gap is 1797310389 + 62135596800 = 63932907189 s, while an int64 of nanoseconds ends near
  // 9223372036 s.
  EXPECT_EQ(now.Sub(Time()), Duration::max());
  EXPECT_EQ(Time().Sub(now), Duration::min());
}

TEST(Duration, ParseAndPrint) {
  struct Case {
    const char* text;
    int64_t ns;
  };
  // "0" passes without a unit, while "3" is refused below.
  Case ok[] = {{"3s", 3000000000},      {"1.5s", 1500000000},  {"300ms", 300000000},
               {"2m30s", 150000000000}, {"1h", 3600000000000}, {"0", 0},
               {"250us", 250000}};
  for (const auto& c : ok) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d.ok()) << c.text;
    EXPECT_EQ(d.value().count(), c.ns) << c.text;
  }
  for (const char* bad : {"", "3", "s", "1.2.3s", "5 s", "3x", "-"}) {
    EXPECT_FALSE(ParseDuration(bad).ok()) << bad;
  }
  EXPECT_EQ(DurationString(Seconds(3)), "3s");
  EXPECT_EQ(DurationString(Milliseconds(1500)), "1.5s");
  EXPECT_EQ(DurationString(Seconds(150)), "2m30s");
  EXPECT_EQ(DurationString(Milliseconds(12)), "12ms");
}

}  // namespace
}  // namespace kestrovan::base
