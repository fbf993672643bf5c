/*
 * Checks the text parsers against a table of accepted and refused texts, then checks the exact
 * bytes they produce. The table runs every text through ParseV4, ParseV6 and FamilyOf, so it also
 * shows that the three agree. The byte test covers the order of the bytes and where the zeros of
 * "::" land.
 */
#include "base/ipaddr.h"

#include <array>

#include <gtest/gtest.h>

namespace kestrovan::base::ipaddr {
namespace {

TEST(IP, ParsesWhatTheSocketLayerTakes) {
  struct Case {
    const char* text;
    bool v4, v6;
  };
  // No text is accepted by both parsers, since an IPv6 text needs a colon and ParseV4 refuses one.
  const Case cases[] = {
      {"192.0.2.1", true, false},
      {"0.0.0.0", true, false},
      {"255.255.255.255", true, false},
      {"256.1.1.1", false, false},
      {"01.2.3.4", false, false},  // no leading zeros
      {"1.2.3", false, false},
      {"1.2.3.4.", false, false},
      {"1.2.3.4.5", false, false},
      {"1..3.4", false, false},
      {" 1.2.3.4", false, false},
      {"", false, false},
      {"::", false, true},
      {"::1", false, true},
      {"1::", false, true},
      {"2001:db8::8a2e:370:7334", false, true},
      {"1:2:3:4:5:6:7:8", false, true},
      {"1:2:3:4:5:6:7::", false, true},
      {"::ffff:192.0.2.1", false, true},
      {"1:2:3:4:5:6:1.2.3.4", false, true},
      {"1:2:3:4:5:6:7:8:9", false, false},
      {"1:2:3:4:5:6:7:8::", false, false},  // "::" standing for nothing
      {"::1:2:3:4:5:6:7:8", false, false},
      {"1:2:3:4:5:6:7", false, false},
      {":::", false, false},
      {":1::", false, false},
      {"1::2::3", false, false},
      {"1:", false, false},
      {"12345::", false, false},
      {"::g", false, false},
      {"1:2:3:4:5:6:7:1.2.3.4", false, false},  // no room for the IPv4 part
      {"::ffff:1.2.3", false, false},
      {"fe80::1%eth0", false, false},  // zones are not literals
      {"example.com", false, false},
  };
  for (const auto& c : cases) {
    // Left uninitialised because the test compares return values and does not read the bytes.
    uint8_t b4[4], b6[16];
    EXPECT_EQ(ParseV4(c.text, b4), c.v4) << c.text;
    EXPECT_EQ(ParseV6(c.text, b6), c.v6) << c.text;
    // FamilyOf must give a family exactly when one of the parsers accepts the text; which family
    // it gives is not compared.
    EXPECT_EQ(FamilyOf(c.text) != Family::kNone, c.v4 || c.v6) << c.text;
  }
}

TEST(IP, BytesInNetworkOrder) {
  auto v4 = [](const char* text) {
    std::array<uint8_t, 4> b{};
    // A failed EXPECT does not stop the test, so the array is still returned and the byte
    // comparison may fail as well.
    EXPECT_TRUE(ParseV4(text, b.data())) << text;
    return b;
  };
  auto v6 = [](const char* text) {
    std::array<uint8_t, 16> b{};
    EXPECT_TRUE(ParseV6(text, b.data())) << text;
    return b;
  };
  EXPECT_EQ(v4("192.0.2.255"), (std::array<uint8_t, 4>{192, 0, 2, 255}));
  // "::" stands for four groups here, bytes 4 to 11, and ff is padded to the two bytes 0 and 0xff.
  EXPECT_EQ(v6("2001:db8::ff:1"), (std::array<uint8_t, 16>{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0xff, 0, 1}));
  EXPECT_EQ(v6("::ffff:10.1.2.3"),
            (std::array<uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3}));
  EXPECT_EQ(v6("1::"), (std::array<uint8_t, 16>{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace kestrovan::base::ipaddr
