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
  for (const char* bad : {"", "example.com", "https:example.com", "://x", "https://a b",
                          "https://x:80a", "https://[::1"}) {
    EXPECT_FALSE(ParseRequestURL(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace kestrovan::base
