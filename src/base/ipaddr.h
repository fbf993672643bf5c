// IP addresses as the program reads and writes them: standard text only
// (dotted decimal without leading zeros, IPv6 groups with at most one "::"),
// parsed without the platform, so every host reads the same texts alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrovan::base::ipaddr {

// Four numbers 0..255 without leading zeros ("010" could be read as octal).
bool ParseV4(std::string_view s, uint8_t out[4]);
// Groups of one to four hex digits, at most one "::" standing for at least
// one zero group, optionally ending in dotted decimal; no zone.
bool ParseV6(std::string_view s, uint8_t out[16]);

struct Address {
  bool v4 = false;
  std::array<uint8_t, 16> b{};  // IPv4 in the first four bytes
  std::string zone;             // after "%" in an IPv6 text

  bool IsMapped() const;  // ::ffff:a.b.c.d
  // An IPv4-mapped IPv6 address as plain IPv4; others unchanged.
  Address Unmap() const;
  bool operator==(const Address& o) const = default;
};

// Either family; an IPv6 text may carry a non-empty zone ("fe80::1%12").
std::optional<Address> Parse(std::string_view s);

std::string FormatV4(const uint8_t b[4]);
// The shortest form: lower-case hex, the longest run of two or more zero
// groups (the first of equal runs) as "::", IPv4-mapped with a dotted tail.
std::string FormatV6(const uint8_t b[16]);

// The address a socket address of this platform holds (a sockaddr_in or a
// sockaddr_in6 in `length` bytes), written as FormatV4 and FormatV6 do, so
// every platform prints it alike; the IPv6 scope is left out. Empty for
// any other family or a length too short for its family's structure.
// (ipaddr_linux.cpp, ipaddr_windows.cpp)
std::string SocketAddressText(const void* address, size_t length);

enum class Family { kNone, kIPv4, kIPv6 };
// The family of a text without a zone; an IPv4-mapped IPv6 address is IPv4.
Family FamilyOf(std::string_view s);

}  // namespace kestrovan::base::ipaddr
