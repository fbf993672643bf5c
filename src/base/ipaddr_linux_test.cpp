// Socket addresses as the kernel hands them out, read into text.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include <gtest/gtest.h>

#include "base/ipaddr.h"

namespace kestrovan::base::ipaddr {
namespace {

// The bytes go in as they stand, already in network order. The port is set, so a text that
// included it would not match.
sockaddr_in V4(const uint8_t (&b)[4]) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(1900);
  std::memcpy(&a.sin_addr, b, 4);
  return a;
}

sockaddr_in6 V6(const uint8_t (&b)[16], uint32_t scope) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(80);
  a.sin6_scope_id = scope;
  std::memcpy(&a.sin6_addr, b, 16);
  return a;
}

TEST(SocketAddressText, ReadsBothFamiliesAndRefusesTheRest) {
  sockaddr_in v4 = V4({192, 168, 1, 50});
  // Scope 3 is set but absent from the wanted text. Groups two to four are zero and become "::",
  // and 0211 loses its leading zero.
  sockaddr_in6 link =
      V6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x32, 0xff, 0xfe, 0x0a, 0, 1}, 3);
  sockaddr_in6 mapped = V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 7}, 0);
  // The last bytes 1, 2, 3, 4 form the groups 0102 and 0304, hence "::102:304".
  sockaddr_in6 compat = V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, 0);
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  // A sockaddr_storage is longer than a sockaddr_in, so this case shows that the length is a
  // minimum and not an exact size.
  sockaddr_storage wide{};
  std::memcpy(&wide, &v4, sizeof v4);
  // Passed below with the size of a sockaddr_in: the length has to be held against the structure
  // of the family that the address claims.
  sockaddr_in6 claims_v6{};
  claims_v6.sin6_family = AF_INET6;
  struct Case {
    const char* name;
    const void* address;
    size_t length;
    const char* want;
  } cases[] = {
      {"IPv4", &v4, sizeof v4, "192.168.1.50"},
      {"IPv4 in a storage", &wide, sizeof wide, "192.168.1.50"},
      {"IPv6 without its scope", &link, sizeof link, "fe80::211:32ff:fe0a:1"},
      {"IPv4-mapped", &mapped, sizeof mapped, "::ffff:10.0.0.7"},
      // Printed the same on every platform, not as a dotted tail.
      {"IPv4-compatible", &compat, sizeof compat, "::102:304"},
      {"IPv4 cut short", &v4, sizeof v4 - 1, ""},
      {"IPv6 in an IPv4 length", &claims_v6, sizeof(sockaddr_in), ""},
      {"another family", &local, sizeof local, ""},
      {"no family", &v4, 1, ""},
      {"nothing", nullptr, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SocketAddressText(c.address, c.length), c.want) << c.name;
}

}  // namespace
}  // namespace kestrovan::base::ipaddr
