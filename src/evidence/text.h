// Numbers, sizes and times as the evidence document writes them. The
// digits never depend on the process's locale (the desktop window sets the
// user's, where a decimal comma would break both the tables and the
// pictures' coordinates).
#pragma once

#include <cstdint>
#include <string>

#include "base/time.h"

namespace kestrovan::evidence::text {

// `v` with `decimals` digits after the point; "n/a" when it is not finite.
std::string Fixed(double v, int decimals);
// "2.4 ms", "88.7 Mbps", "2.7%"; "n/a" when not finite.
std::string Ms(double v);
std::string Mbps(double v);
std::string Percent(double v);
// Whole numbers with thousands separators: "46,100,000".
std::string Count(int64_t n);
std::string Count(uint64_t n);
// "46,100,000 bytes (46.1 MB)"; MB are 10^6 bytes.
std::string Bytes(int64_t n);
std::string Bytes(uint64_t n);
// A length of time in seconds: "15 s", "55.5 s".
std::string Seconds(double s);
// The instant in the zone offset the report stated it in, to the second:
// "2026-12-16 03:00:03 UTC", "2026-12-16 05:00:03 UTC+02:00"; "not recorded"
// for the zero time.
std::string When(const base::Time& t);
// Seconds from `from` to `to`, exact for any pair of stored times.
double SecondsBetween(const base::Time& from, const base::Time& to);

}  // namespace kestrovan::evidence::text
