#include "evidence/text.h"

#include <charconv>
#include <cmath>

namespace kestrovan::evidence::text {
namespace {

std::string Grouped(std::string digits) {
  size_t first = digits.empty() || digits[0] != '-' ? 0 : 1;
  for (size_t i = digits.size(); i > first + 3; i -= 3) digits.insert(i - 3, 1, ',');
  return digits;
}

}  // namespace

std::string Fixed(double v, int decimals) {
  if (!std::isfinite(v)) return "n/a";
  // Enough for any double in fixed form (309 digits before the point).
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string out(buf, r.ptr);
  // "-0.0" is a rounding artefact, not a negative measurement.
  if (out.find_first_not_of("-0.") == std::string::npos && out[0] == '-') out.erase(0, 1);
  return out;
}

std::string Ms(double v) {
  return std::isfinite(v) ? Fixed(v, 1) + " ms" : Fixed(v, 1);
}

std::string Mbps(double v) {
  return std::isfinite(v) ? Fixed(v, 1) + " Mbps" : Fixed(v, 1);
}

std::string Percent(double v) {
  return std::isfinite(v) ? Fixed(v, 1) + "%" : Fixed(v, 1);
}

std::string Count(int64_t n) {
  return Grouped(std::to_string(n));
}

std::string Count(uint64_t n) {
  return Grouped(std::to_string(n));
}

std::string Bytes(int64_t n) {
  return Count(n) + " bytes (" + Fixed(static_cast<double>(n) / 1e6, 1) + " MB)";
}

std::string Bytes(uint64_t n) {
  return Count(n) + " bytes (" + Fixed(static_cast<double>(n) / 1e6, 1) + " MB)";
}

std::string Seconds(double s) {
  if (std::isfinite(s) && s == std::round(s)) return Fixed(s, 0) + " s";
  return Fixed(s, 1) + " s";
}

std::string When(const base::Time& t) {
  if (t.IsZero()) return "not recorded";
  // RFC 3339 in the time's own offset: "YYYY-MM-DDTHH:MM:SS[.frac](Z|±hh:mm)".
  std::string s = t.RFC3339();
  size_t tpos = s.find('T');
  std::string out = s.substr(0, tpos) + " " + s.substr(tpos + 1, 8) + " UTC";
  if (t.offset_seconds() != 0) out += s.substr(s.size() - 6);
  return out;
}

double SecondsBetween(const base::Time& from, const base::Time& to) {
  // Whole seconds and nanoseconds apart: their difference in nanoseconds
  // could overflow for times centuries apart.
  return static_cast<double>(to.unix_seconds() - from.unix_seconds()) +
         static_cast<double>(to.nanoseconds() - from.nanoseconds()) / 1e9;
}

}  // namespace kestrovan::evidence::text
