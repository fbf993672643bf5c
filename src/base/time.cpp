/*
 * Turns instants into calendar text and back, and durations into text and back. A Time holds Unix
 * seconds in UTC, nanoseconds and an offset that matters only for display; FromUnix brings the
 * nanoseconds into 0..999999999, and Now, Add and the parser all build their results through it.
 * Writing adds the offset and splits the sum with ToCivil, while parsing goes through
 * DaysFromCivil and takes the offset off again. The parsers return an error instead of a value
 * when the text does not fit.
 */
#include "base/time.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/format.h"
#include "base/localzone.h"

namespace kestrovan::base {

namespace {

// Days since 1970-01-01 from a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, which puts the leap day at the end of the year; January and February
  // belong to the year before.
  y -= m <= 2;
  // Rounds down for negative years too: year -1 gives era -1 and year 399 within it.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 here, and (153 * month + 2) / 5 is the number of days before that month: 31
  // for April.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For that
  // last date the era is 4 and `doe` 135080, and 4 * 146097 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Undoes DaysFromCivil step by step. Day 0 gives era 4, year 369 of the era, day 306 of the year
// and month 10 from March, which is January 1; the year then gains one and is 1970.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term keeps the final day of the era,
  // 146096, in year 399 instead of 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

Civil ToCivil(int64_t local_sec) {
  // Rounds down so that `rem` stays in 0..86399 before 1970 as well: -1 gives day -1 and 86399,
  // which is 23:59:59 on 1969-12-31.
  int64_t days = local_sec >= 0 ? local_sec / 86400 : -((-local_sec + 86399) / 86400);
  int64_t rem = local_sec - days * 86400;
  Civil c{};
  CivilFromDays(days, &c.year, &c.month, &c.day);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem / 60 % 60);
  c.second = static_cast<unsigned>(rem % 60);
  return c;
}

// Reads exactly `n` digits, with no sign or space allowed, and leaves `out` alone on failure. The
// bounds check lets callers pass a position past the end.
bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

Time Time::FromUnix(int64_t sec, int32_t nsec, int32_t offset_seconds) {
  Time t;
  // Carries whole seconds out of `nsec`; a negative rest borrows one second. 5 s and -1 ns become
  // 4 s and 999999999 ns.
  sec += nsec / 1000000000;
  nsec %= 1000000000;
  if (nsec < 0) {
    nsec += 1000000000;
    --sec;
  }
  t.sec_ = sec;
  t.nsec_ = nsec;
  t.offset_ = offset_seconds;
  return t;
}

Time Time::Now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  int64_t sec = ns / 1000000000;
  // The offset is looked up for this very second, as it can change over the year.
  return FromUnix(sec, static_cast<int32_t>(ns % 1000000000), LocalOffset(sec));
}

Time Time::Local() const {
  return In(LocalOffset(sec_));
}

Time Time::Add(Duration d) const {
  int64_t ns = d.count();
  // Quotient and remainder share the sign of `d`. The nanosecond sum stays below two billion and
  // fits an int32, and FromUnix carries it: 10.8 s plus 0.5 s gives 11 s and 300000000 ns.
  return FromUnix(sec_ + ns / 1000000000, nsec_ + static_cast<int32_t>(ns % 1000000000), offset_);
}

Duration Time::Sub(const Time& earlier) const {
  // Times read from files may be centuries apart (the zero time against
  // now): the difference saturates instead of overflowing.
  int64_t sec = 0, ns = 0, out = 0;
  // Each step uses the result of the one before, so the chain must stop at the first overflow.
  if (__builtin_sub_overflow(sec_, earlier.sec_, &sec) ||
      __builtin_mul_overflow(sec, int64_t{1000000000}, &ns) ||
      __builtin_add_overflow(ns, int64_t{nsec_ - earlier.nsec_}, &out)) {
    return sec_ > earlier.sec_ ? Duration::max() : Duration::min();
  }
  return Duration(out);
}

std::string Time::RFC3339() const {
  Civil c = ToCivil(sec_ + offset_);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u",
                        static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
  std::string out(buf, static_cast<size_t>(n));
  // Nine digits keep the leading zeros. As the value is not zero, trimming stops at a digit before
  // it reaches the point: 123000000 becomes .123.
  if (nsec_ != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", nsec_);
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  if (offset_ == 0) {
    out += 'Z';
  } else {
    // The sign is split off first, because -1800 / 3600 is 0 and half an hour west would lose its
    // minus.
    int32_t off = offset_;
    char sign = '+';
    if (off < 0) {
      sign = '-';
      off = -off;
    }
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
    out += buf;
  }
  return out;
}

Result<Time> Time::ParseRFC3339(std::string_view s) {
  auto bad = [&]() { return Error(Format("parsing time %q: not RFC 3339", s)); };
  int year, month, day, hour, minute, second;
  // The length check comes before the first direct index. The shortest form, with Z and no
  // fraction, has 20 characters.
  if (!Digits(s, 0, 4, &year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, &month) ||
      s[7] != '-' || !Digits(s, 8, 2, &day) || (s[10] != 'T' && s[10] != 't') ||
      !Digits(s, 11, 2, &hour) || s[13] != ':' || !Digits(s, 14, 2, &minute) || s[16] != ':' ||
      !Digits(s, 17, 2, &second)) {
    return bad();
  }
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes `kDays`. February passes with 29 here, and the next
  // check settles leap years.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 ||
      second > 59) {
    return Error(Format("parsing time %q: field out of range", s));
  }
  if (month == 2 && day == 29 && !((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) {
    return Error(Format("parsing time %q: day out of range", s));
  }
  size_t pos = 19;
  int32_t nsec = 0;
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    ++pos;
    size_t start = pos;
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are read but dropped without rounding, since `scale` has reached
      // zero by then.
      if (scale > 0) nsec += static_cast<int32_t>((s[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // Digits covers its own range, but the colon is read directly and needs the length check
    // before it.
    if (!Digits(s, pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, &om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  int64_t local =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second;
  // The fields were counted as if in UTC, so the offset comes off: 02:00:00+02:00 on 1970-01-01 is
  // second 0.
  return FromUnix(local - offset, nsec, offset);
}

// Uses the time's own offset but writes neither it nor the fraction, so two times within one
// second give the same stamp.
std::string Time::CompactStamp() const {
  Civil c = ToCivil(sec_ + offset_);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld%02u%02u-%02u%02u%02u", static_cast<long long>(c.year),
                c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

std::string DurationString(Duration d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  // Negating the smallest int64 would overflow, so one is added before the negation and again
  // after it in unsigned arithmetic.
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  auto frac = [](uint64_t v, uint64_t unit) {
    std::string s = std::to_string(v / unit);
    uint64_t rem = v % unit;
    if (rem) {
      // Adding `unit` puts a 1 in front that keeps the leading zeros: 1050 with unit 1000 gives
      // "1050", then "050", then "05", so 1.05.
      std::string f = std::to_string(rem + unit).substr(1);
      while (!f.empty() && f.back() == '0') f.pop_back();
      s += "." + f;
    }
    return s;
  };
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + frac(u, 1000) + "µs";
  if (u < 1000000000) return sign + frac(u, 1000000) + "ms";
  uint64_t h = u / 3600000000000ULL;
  u -= h * 3600000000000ULL;
  uint64_t m = u / 60000000000ULL;
  u -= m * 60000000000ULL;
  std::string out = sign;
  if (h) out += std::to_string(h) + "h";
  // Once there are hours the minutes are written even when zero; 5400 s gives 1h30m0s.
  if (h || m) out += std::to_string(m) + "m";
  return out + frac(u, 1000000000) + "s";
}

Result<Duration> ParseDuration(std::string_view text) {
  auto bad = [&]() {
    return Error(
        Format("invalid duration %q (expected a number with a unit, such as 500ms or 3s)", text));
  };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit.
  if (s == "0") return Duration(0);
  if (s.empty()) return bad();
  long double total = 0;
  // Each round takes a number and its unit and adds them up: 1h30m is 3600e9 + 30 * 60e9 ns.
  while (!s.empty()) {
    size_t i = 0;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
    if (i == 0) return bad();
    std::string num(s.substr(0, i));
    if (num == "." || std::count(num.begin(), num.end(), '.') > 1) return bad();
    long double v = 0;
    // On a range error `v` is not set, so the digits decide: a nonzero digit before the point, or
    // with no point at all, means too large.
    if (std::from_chars(num.data(), num.data() + num.size(), v).ec ==
        std::errc::result_out_of_range) {
      // Too small to count is nothing; too large is over the limit below.
      if (num.find_first_of("123456789") < num.find('.')) return bad();
      v = 0;
    }
    s.remove_prefix(i);
    size_t j = 0;
    while (j < s.size() && !((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) ++j;
    // The unit runs up to the next digit or point, so a space inside the text becomes part of it
    // and is refused.
    std::string_view unit = s.substr(0, j);
    s.remove_prefix(j);
    long double scale;
    if (unit == "ns")
      scale = 1;
    else if (unit == "us" || unit == "µs")
      scale = 1e3;
    else if (unit == "ms")
      scale = 1e6;
    else if (unit == "s")
      scale = 1e9;
    else if (unit == "m")
      scale = 60e9;
    else if (unit == "h")
      scale = 3600e9;
    else
      return bad();
    total += v * scale;
    // Checked after each pair and just under the int64 limit, so the conversion and the negation
    // below both fit.
    if (total > 9.2e18L) return bad();
  }
  // Rounds to the nearest nanosecond before the sign is applied, so 1.5ns and -1.5ns give 2 and
  // -2.
  auto ns = static_cast<int64_t>(std::llround(static_cast<double>(total)));
  return Duration(neg ? -ns : ns);
}

}  // namespace kestrovan::base
