/*
 * Turns address text into bytes in network order and back again. Parse picks the family by the
 * presence of a colon, cuts off a zone and hands the rest to ParseV4 or ParseV6, while FamilyOf
 * tries both parsers without building an Address. ParseV6 calls ParseV4 for a dotted tail, and
 * FormatV6 calls FormatV4 to write one. A parser that returns false may already have written part
 * of its output.
 */
#include "base/ipaddr.h"

#include <cstdio>
#include <cstring>

#include "base/format.h"

namespace kestrovan::base::ipaddr {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

bool ParseV4(std::string_view s, uint8_t out[4]) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
    size_t n = 0;
    int v = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
      // A fourth digit is refused at once, so v stays at or below 999 and cannot overflow.
      if (n == 3) return false;
      v = v * 10 + (s[n] - '0');
      ++n;
    }
    if (n == 0 || v > 255 || (n > 1 && s[0] == '0')) return false;
    out[part] = static_cast<uint8_t>(v);
    s.remove_prefix(n);
  }
  return s.empty();
}

bool ParseV6(std::string_view s, uint8_t out[16]) {
  std::memset(out, 0, 16);
  int fill = 0;
  // Byte index in out where "::" stood, or -1 for none: "2001:db8::ff:1" gives 4.
  int ellipsis = -1;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return true;
  }
  while (fill < 16) {
    size_t n = 0;
    int v = 0;
    for (; n < s.size() && HexValue(s[n]) >= 0; ++n) {
      if (n == 4) return false;
      v = v * 16 + HexValue(s[n]);
    }
    if (n == 0) return false;
    // s has not moved past these digits yet, so ParseV4 reads them again as decimal.
    if (n < s.size() && s[n] == '.') {
      // Embedded IPv4: the last 32 bits, starting at this group.
      if ((ellipsis < 0 && fill != 12) || fill + 4 > 16) return false;
      if (!ParseV4(s, out + fill)) return false;
      fill += 4;
      s = {};
      break;
    }
    out[fill++] = static_cast<uint8_t>(v >> 8);
    out[fill++] = static_cast<uint8_t>(v);
    s.remove_prefix(n);
    if (s.empty()) break;
    // A single colon at the end, as in "1:", is an error. The size check also guarantees a
    // character for the next test of s[0].
    if (s[0] != ':' || s.size() == 1) return false;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = fill;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return false;
  if (fill < 16) {
    if (ellipsis < 0) return false;
    int gap = 16 - fill;
    // Copies from the last byte down because the two ranges can overlap. For "2001:db8::ff:1" fill
    // is 8 and the gap is 8, so bytes 4..7 move to 12..15 and bytes 4..11 are then cleared.
    for (int i = fill - 1; i >= ellipsis; --i) out[i + gap] = out[i];
    for (int i = ellipsis; i < ellipsis + gap; ++i) out[i] = 0;
  } else if (ellipsis >= 0) {
    return false;  // "::" must stand for at least one group
  }
  return true;
}

bool Address::IsMapped() const {
  return !v4 && std::memcmp(b.data(), kMappedPrefix, sizeof kMappedPrefix) == 0;
}

Address Address::Unmap() const {
  if (!IsMapped()) return *this;
  // Built afresh, so the zone is dropped and the bytes past the fourth are zero. operator==
  // compares both, so the result equals what Parse gives for the dotted text.
  Address r;
  r.v4 = true;
  std::memcpy(r.b.data(), b.data() + 12, 4);
  return r;
}

std::optional<Address> Parse(std::string_view s) {
  Address ip;
  if (s.find(':') == std::string_view::npos) {
    if (!ParseV4(s, ip.b.data())) return std::nullopt;
    ip.v4 = true;
    return ip;
  }
  size_t pct = s.find('%');
  if (pct != std::string_view::npos) {
    if (pct + 1 == s.size()) return std::nullopt;
    ip.zone = std::string(s.substr(pct + 1));
    s = s.substr(0, pct);
  }
  if (!ParseV6(s, ip.b.data())) return std::nullopt;
  return ip;
}

std::string FormatV4(const uint8_t b[4]) {
  return base::Format("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

std::string FormatV6(const uint8_t b[16]) {
  Address probe;
  std::memcpy(probe.b.data(), b, 16);
  if (probe.IsMapped()) return "::ffff:" + FormatV4(b + 12);
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2) best = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // The loop's own ++i steps over the last group of the run. The test of out.back() then keeps
      // a third colon from following "::".
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", g[i]);
    out += hex;
  }
  return out;
}

Family FamilyOf(std::string_view s) {
  uint8_t v4[4];
  if (ParseV4(s, v4)) return Family::kIPv4;
  uint8_t v6[16];
  if (!ParseV6(s, v6)) return Family::kNone;
  return std::memcmp(v6, kMappedPrefix, sizeof kMappedPrefix) == 0 ? Family::kIPv4 : Family::kIPv6;
}

}  // namespace kestrovan::base::ipaddr
