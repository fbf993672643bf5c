/*
 * Pins down how structs that list their members in a Fields() tuple turn into JSON through Marshal
 * and come back through Unmarshal. Inner, Outer and Named hold members of the kinds under test.
 * Some tests compare exact text, others write a value, read it back and compare both values.
 * Unmarshal fills the record it is given and returns an error that is true on failure, so
 * ASSERT_FALSE means it worked.
 */
#include "base/record.h"

#include <gtest/gtest.h>

namespace kestrovan::base::json {
namespace {

struct Inner {
  std::string Name;
  std::vector<std::string> Tags;
  // "name" has no option, so it is written even when empty; "tags" drops out when the list is
  // empty. That is why an empty Inner comes out as {"name":""}.
  static constexpr auto Fields() {
    return std::make_tuple(F("name", &Inner::Name), F("tags", &Inner::Tags, kOmitEmpty));
  }
  // Compares all members, so the round trip checks also cover a member added later, once a test
  // fills it.
  bool operator==(const Inner&) const = default;
};

struct Outer {
  int64_t Count = 0;
  uint64_t Big = 0;
  double Ratio = 0;
  bool Flag = false;
  std::string Note;
  Time At;
  Duration Timeout{};
  std::vector<Inner> Items;
  std::vector<std::string> Always;
  std::optional<double> Lat;
  std::optional<Inner> Extra;
  Inner One;
  // The tuple order is the order of keys in the output, and the key need not match the member:
  // Timeout is written as "timeout_ns".
  static constexpr auto Fields() {
    return std::make_tuple(F("count", &Outer::Count), F("big", &Outer::Big, kOmitEmpty),
                           F("ratio", &Outer::Ratio, kOmitEmpty), F("flag", &Outer::Flag),
                           F("note", &Outer::Note, kOmitEmpty), F("at", &Outer::At),
                           F("timeout_ns", &Outer::Timeout, kOmitEmpty), F("items", &Outer::Items),
                           F("always", &Outer::Always, kAlwaysArray),
                           F("lat", &Outer::Lat, kOmitEmpty), F("extra", &Outer::Extra, kOmitEmpty),
                           F("one", &Outer::One));
  }
  bool operator==(const Outer&) const = default;
};

// Members without an option show their zero value. An empty list is null by default but [] with
// kAlwaysArray, and the kOmitEmpty members leave no key at all.
TEST(Record, EmptyRecordShowsOmitAndArrayRules) {
  EXPECT_EQ(Marshal(Outer{}, 0),
            R"({"count":0,"flag":false,"at":"0001-01-01T00:00:00Z","items":null,"always":[],)"
            R"("one":{"name":""}})");
}

TEST(Record, FilledRecordRoundTripsToEqualValueAndSameBytes) {
  Outer o;
  o.Count = -3;
  // The largest uint64 does not fit an int64, and a double would round it to 2^64, so passing
  // through either type would break the round trip.
  o.Big = 18446744073709551615ULL;
  o.Ratio = 0.125;
  o.Flag = true;
  o.Note = "n\"ote";
  o.At = Time::FromUnix(1765774389, 123000000, 7200);
  o.Timeout = Seconds(3);
  // The second item has no tags, so its key is left out and must read back as an empty list.
  o.Items = {Inner{"a", {"x", "y"}}, Inner{"b", {}}};
  o.Always = {"z"};
  o.Lat = 0.0;  // present though zero: an optional is only omitted when absent
  o.Extra = Inner{"e", {}};
  o.One = Inner{"one", {"t"}};
  // Without the second argument the text has a space after each colon, which the two searches at
  // the end rely on.
  std::string bytes = Marshal(o);
  Outer back;
  ASSERT_FALSE(Unmarshal(bytes, &back));
  EXPECT_EQ(back, o);
  EXPECT_EQ(Marshal(back), bytes);
  EXPECT_NE(bytes.find("\"timeout_ns\": 3000000000"), std::string::npos);
  EXPECT_NE(bytes.find("\"lat\": 0"), std::string::npos);
}

// Keys match without regard to case, unknown keys are skipped with all they nest, and null is
// accepted for an optional and for a nested record.
TEST(Record, LenientReading) {
  Outer o;
  o.Note = "kept";
  auto err = Unmarshal(
      R"({"COUNT": 7, "Flag": true, "unknown": {"deep": [1, 2, {"x": null}]}, "items": [{"NAME": "i"}],
          "lat": null, "one": null})",
      &o);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(o.Count, 7);
  EXPECT_TRUE(o.Flag);
  EXPECT_EQ(o.Note, "kept");  // missing keys keep their value
  ASSERT_EQ(o.Items.size(), 1u);
  EXPECT_EQ(o.Items[0].Name, "i");
  EXPECT_FALSE(o.Lat);
}

TEST(Record, ExactKeyWinsOverCaseFoldedKey) {
  struct Two {
    int64_t lower = 0, upper = 0;
    static constexpr auto Fields() {
      return std::make_tuple(F("ab", &Two::lower), F("AB", &Two::upper));
    }
  } t;
  ASSERT_FALSE(Unmarshal(R"({"AB": 2, "ab": 1, "Ab": 3})", &t));
  // If folding came before the exact match, "AB" would land in `lower`, the first of the tuple,
  // and `upper` would stay 0.
  EXPECT_EQ(t.upper, 2);
  EXPECT_EQ(t.lower, 3);  // "Ab" folds to the first field, read last
}

TEST(Record, ErrorsNameTheField) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Each `want` is a part of the message. A nested field is named by its path, as in one.tags. The
  // offset counts from zero: in {"count": 1,} the closing brace is at index 12.
  Case cases[] = {
      {"[]", "cannot decode array into value (object expected)"},
      {R"({"count": "7"})", "cannot decode string into field count (integer expected)"},
      {R"({"count": 1.5})", "number 1.5 is not a integer in range in field count"},
      {R"({"big": -1})", "in field big"},
      {R"({"one": {"tags": "x"}})", "cannot decode string into field one.tags (array expected)"},
      {R"({"at": "yesterday"})", "parsing time \"yesterday\""},
      {R"({"ratio": 1e999})", "out of range in field ratio"},
      {R"({"count": 1,})",
       "invalid JSON: invalid character '}' looking for beginning of object key string at offset "
       "12"},
      {R"({"count": 1} {})", "after top-level value"},
      {"", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    // A fresh record for each case, so nothing read by an earlier one carries over.
    Outer o;
    auto err = Unmarshal(c.in, &o);
    ASSERT_TRUE(err) << c.in;
    EXPECT_NE(err.message().find(c.want), std::string::npos) << c.in << " -> " << err.message();
    // Syntax errors, wrong types and numbers out of range all share one kind.
    EXPECT_EQ(err.kind(), ErrorKind::kInvalidInput) << c.in;
  }
}

struct Named {
  std::map<std::string, std::string> Ids;
  std::map<std::string, Inner> Things;
  static constexpr auto Fields() {
    return std::make_tuple(F("ids", &Named::Ids, kOmitEmpty), F("things", &Named::Things));
  }
  bool operator==(const Named&) const = default;
};

TEST(Record, MapsAreObjects) {
  // An empty map without an option is {}, unlike an empty list, which is null.
  EXPECT_EQ(Marshal(Named{}, 0), R"({"things":{}})");
  Named n;
  // "printer" is put in first but comes out second, because std::map iterates in key order.
  n.Ids = {{"printer", "local-1"}, {"den nas", "local-2"}};
  n.Things = {{"a", Inner{"x", {"t"}}}};
  std::string text = Marshal(n, 0);
  EXPECT_EQ(text, R"({"ids":{"den nas":"local-2","printer":"local-1"},)"
                  R"("things":{"a":{"name":"x","tags":["t"]}}})");
  Named back;
  ASSERT_FALSE(Unmarshal(text, &back));
  EXPECT_EQ(back, n);

  // A repeated key keeps its last value whole; null empties the map.
  Named d;
  ASSERT_FALSE(Unmarshal(R"({"things":{"a":{"name":"x","tags":["t"]},"a":{"name":"y"}},)"
                         R"("ids":null})",
                         &d));
  // Reading the second "a" into the entry left by the first would keep its tags; the empty list
  // here proves the entry was replaced.
  EXPECT_EQ(d.Things, (std::map<std::string, Inner>{{"a", Inner{"y", {}}}}));
  EXPECT_TRUE(d.Ids.empty());

  auto err = Unmarshal(R"({"ids":{"printer":7}})", &d);
  ASSERT_TRUE(err);
  // The map key joins the path like a field name.
  EXPECT_EQ(err.message(), "cannot decode number into field ids.printer (string expected)");
  EXPECT_TRUE(Unmarshal(R"({"ids":["printer"]})", &d));

  // Entries count against the list budget like list elements.
  std::string many = R"({"ids":{)";
  // Builds 1000 distinct keys, k0 to k999, with a comma before each but the first.
  for (int i = 0; i < 1000; ++i)
    many += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":\"\"";
  many += "}}";
  Named big;
  EXPECT_TRUE(UnmarshalBounded(many, &big, 1000));
  EXPECT_FALSE(UnmarshalBounded(many, &big, 1 << 20));
}

TEST(Record, TypeErrorStillReadsTheRest) {
  Outer o;
  // The type error does not stop the reading: later keys are still stored and the error comes back
  // at the end. A caller that gets an error may therefore hold a partly filled record.
  auto err = Unmarshal(R"({"count": "x", "note": "after"})", &o);
  EXPECT_TRUE(err);
  EXPECT_EQ(o.Note, "after");
}

}  // namespace
}  // namespace kestrovan::base::json
