// Points in time with nanoseconds and the zone offset they were taken in,
// and durations in nanoseconds. The zero Time is midnight UTC on 1 January
// of year 1 and is written "0001-01-01T00:00:00Z".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrovan::base {

using Duration = std::chrono::nanoseconds;

constexpr Duration Nanoseconds(int64_t n) {
  return Duration(n);
}
constexpr Duration Milliseconds(int64_t n) {
  return std::chrono::milliseconds(n);
}
constexpr Duration Seconds(int64_t n) {
  return std::chrono::seconds(n);
}

// Milliseconds as a float with the duration's full resolution.
inline double ToMilliseconds(Duration d) {
  return static_cast<double>(d.count()) / 1e6;
}
inline double ToSeconds(Duration d) {
  return static_cast<double>(d.count()) / 1e9;
}

// Duration text such as "1.5s", "300ms", "2m0s" (as ParseDuration reads it).
std::string DurationString(Duration d);
// Reads "300ms", "1.5s", "2m30s", "1h"; units ns, us, µs, ms, s, m, h.
Result<Duration> ParseDuration(std::string_view text);

class Time {
 public:
  // Seconds from the Unix epoch to the zero time.
  static constexpr int64_t kZeroUnix = -62135596800;

  Time() = default;
  static Time FromUnix(int64_t sec, int32_t nsec, int32_t offset_seconds = 0);

  // The current time in the machine's local zone.
  static Time Now();

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  int64_t unix_seconds() const { return sec_; }
  int32_t nanoseconds() const { return nsec_; }
  int32_t offset_seconds() const { return offset_; }
  int64_t UnixNano() const { return sec_ * 1000000000 + nsec_; }

  // The same instant shown in another zone offset.
  Time In(int32_t offset_seconds) const { return FromUnix(sec_, nsec_, offset_seconds); }
  // The same instant in the machine's local zone.
  Time Local() const;

  Time Add(Duration d) const;
  Duration Sub(const Time& earlier) const;
  bool Before(const Time& o) const { return sec_ < o.sec_ || (sec_ == o.sec_ && nsec_ < o.nsec_); }
  bool After(const Time& o) const { return o.Before(*this); }

  // RFC 3339 with up to nine fractional digits, trailing zeros dropped, and
  // "Z" for a zero offset.
  std::string RFC3339() const;
  // Reads RFC 3339 with or without fractional seconds.
  static Result<Time> ParseRFC3339(std::string_view text);

  // "YYYYMMDD-HHMMSS" in the time's own zone (report file names).
  std::string CompactStamp() const;

  // Same instant and same zone offset.
  bool operator==(const Time& o) const {
    return sec_ == o.sec_ && nsec_ == o.nsec_ && offset_ == o.offset_;
  }

 private:
  int64_t sec_ = kZeroUnix;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// Monotonic clock for measuring elapsed time.
using MonoTime = std::chrono::steady_clock::time_point;
inline MonoTime MonoNow() {
  return std::chrono::steady_clock::now();
}

}  // namespace kestrovan::base
