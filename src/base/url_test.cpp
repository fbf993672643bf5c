/*
 * Runs the address parser and the host:port helpers over tables of accepted and refused input.
 * Accepted addresses are compared part by part, through Hostname and Port as well as the stored
 * fields. Refused ones must carry both the error kind and the shared cause. Accepted pairs are
 * split and then joined, which must give back the same text.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace kestrovan::base {
namespace {

TEST(URL, ParsesHostPortAndPath) {
  struct Case {
    const char* raw;
    const char* scheme;
    const char* hostname;
    const char* port;
    const char* path;
  };
  Case cases[] = {
      {"https://www.example.com", "https", "www.example.com", "", ""},
      {"https://user:pw@example.com:8443/a/b?q=1", "https", "example.com", "8443", "/a/b?q=1"},
      {"https://[2001:db8::1]:443/x", "https", "2001:db8::1", "443", "/x"},
      {"HTTPS://Example.com", "HTTPS", "Example.com", "", ""},
      {"https:///path", "https", "", "", "/path"},
  };
  for (const auto& c : cases) {
    auto u = ParseRequestURL(c.raw);
    ASSERT_TRUE(u.ok()) << c.raw << ": " << u.error().message();
    EXPECT_EQ(u->Scheme, c.scheme);
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->Port(), c.port);
    EXPECT_EQ(u->Path, c.path);
  }
  // Between them these reach each failure in the parser: scheme, "//", space, port and bracket.
  for (const char* bad : {"", "example.com", "https:example.com", "://x", "https://a b",
                          "https://x:80a", "https://[::1"}) {
    auto u = ParseRequestURL(bad);
    ASSERT_FALSE(u.ok()) << bad;
    EXPECT_EQ(u.error().kind(), ErrorKind::kInvalidInput) << bad;
    EXPECT_TRUE(u.error().Is(ErrInvalidURL())) << bad;
  }
}

TEST(URL, SplitsAndJoinsHostAndPort) {
  struct Case {
    const char* in;
    bool ok;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"192.0.2.53:53", true, "192.0.2.53", 53},
      {"dns.example:5353", true, "dns.example", 5353},
      {"[2001:db8::1]:53", true, "2001:db8::1", 53},
      {"[::1]:0", true, "::1", 0},
      {"host:65535", true, "host", 65535},
      {"2001:db8::1:53", false, "", 0},  // without brackets the port is ambiguous
      {"host", false, "", 0},
      {"host:", false, "", 0},
      {":53", false, "", 0},
      {"[]:53", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:5x", false, "", 0},
      {"host:-1", false, "", 0},
  };
  for (const auto& c : cases) {
    // Starts with a value no case contains, so a write to host on failure shows up.
    std::string host = "unchanged";
    uint16_t port = 7;
    EXPECT_EQ(SplitHostPort(c.in, &host, &port), c.ok) << c.in;
    if (!c.ok) {
      EXPECT_EQ(host, "unchanged") << c.in;
      continue;
    }
    EXPECT_EQ(host, c.host) << c.in;
    EXPECT_EQ(port, c.port) << c.in;
    // This holds because the accepted inputs bracket just the hosts with colons and have no
    // leading zeros in the port; "host:053" would come back as "host:53".
    EXPECT_EQ(JoinHostPort(host, port), c.in) << "joined again";
  }
}

}  // namespace
}  // namespace kestrovan::base
