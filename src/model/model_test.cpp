/*
 * Checks that reports survive being written and read back, and that unsuitable documents are
 * refused. Fill and CollectKeyClashes walk records through their Fields() tables, the first to put
 * a value in each listed field for the round trip, the second to find keys that clash. The other
 * tests fix the JSON form of chosen records and the behaviour of the two decoders: DecodeReport
 * accepts partial reports, while DecodeSavedReport asks for the identifying keys before it hands
 * over to DecodeReport.
 */
#include "model/model.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/record.h"
#include "testutil/testutil.h"

namespace kestrovan::model {
namespace {

using base::json::IsOptional;
using base::json::IsVector;
using base::json::Record;

// Gives every field of a record a distinct non-zero value and every list
// two elements, so a field missing from the mapping, a key used twice or a
// wrong conversion breaks the round trip.
template <class T>
void Fill(T& v, int& n) {
  // Counted up before use, so the first value is 1 and not 0. Records and lists take a number as
  // well, so n ends higher than the number of plain values.
  ++n;
  if constexpr (std::is_same_v<T, bool>) {
    // Tested before the integers, because std::is_integral holds for bool too.
    v = true;
  } else if constexpr (std::is_integral_v<T>) {
    v = static_cast<T>(n) * 1000003;
  } else if constexpr (std::is_floating_point_v<T>) {
    v = n + 0.123456789;
  } else if constexpr (std::is_same_v<T, std::string>) {
    // The quotes need escaping in JSON, and the accented letter goes beyond ASCII.
    v = "text-" + std::to_string(n) + " \"é\"";
  } else if constexpr (std::is_same_v<T, base::Time>) {
    // The last argument cycles through -7200, 0 and 7200 as n % 3 goes through 0, 1 and 2.
    v = base::Time::FromUnix(1765774389 + n, n * 1001, (n % 3 - 1) * 7200);
  } else if constexpr (std::is_same_v<T, base::Duration>) {
    // Widened first, because from n = 3 on the product no longer fits a 32-bit int.
    v = base::Duration(int64_t{n} * 1000000007);
  } else if constexpr (IsVector<T>::value) {
    v.resize(2);
    for (auto& e : v) Fill(e, n);
  } else if constexpr (IsOptional<T>::value) {
    // An empty optional has nothing to visit, so it is given a value first.
    v.emplace();
    Fill(*v, n);
  } else {
    // What is left must be a record with Fields(). Each entry holds a pointer to a member, and the
    // comma fold fills the members from left to right, going into nested records by recursion.
    std::apply([&](const auto&... f) { (Fill(v.*(f.member), n), ...); }, T::Fields());
  }
}

// Looks at one record's own keys and does not go into nested ones, so the test below names the
// record types one by one. Keys are lowered first because decoding ignores letter case, which
// would make "Code" and "code" the same key.
template <Record T>
void CollectKeyClashes(std::set<std::string>* clashes) {
  std::set<std::string> seen;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              std::string k(f.key);
              for (auto& c : k) c = static_cast<char>(std::tolower(c));
              if (!seen.insert(k).second) clashes->insert(k);
            }(),
            ...);
      },
      T::Fields());
}

TEST(Report, EveryFieldRoundTripsToEqualRecordAndSameBytes) {
  Report r;
  int n = 0;
  Fill(r, n);
  std::string bytes = EncodeReport(r);
  auto back = DecodeReport(bytes);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_TRUE(back.value() == r);
  // Encoding again also shows differences that the record's equality might not look at.
  EXPECT_EQ(EncodeReport(back.value()), bytes);
  EXPECT_GT(n, 1500);  // the whole tree was filled
}

TEST(Report, KeysAreUniqueWithinEachRecord) {
  std::set<std::string> clashes;
  CollectKeyClashes<Report>(&clashes);
  CollectKeyClashes<Config>(&clashes);
  CollectKeyClashes<RegionalProbeResult>(&clashes);
  CollectKeyClashes<ThroughputRun>(&clashes);
  CollectKeyClashes<LocalDevice>(&clashes);
  CollectKeyClashes<Target>(&clashes);
  CollectKeyClashes<probemodel::Identity>(&clashes);
  EXPECT_TRUE(clashes.empty());
}

// The exact form of an empty report: key order, omitted keys, null lists
// and the zero time.
TEST(Report, EmptyReportGolden) {
  std::string want = base::ReadFile(testutil::TestData("empty_report.json")).value();
  // EncodeReport writes no final newline, so the expected file must end without one.
  EXPECT_EQ(EncodeReport(Report{}), want);
}

TEST(Records, OmitAndArrayRules) {
  PingSample p;
  p.Sequence = 1;
  p.Success = true;
  EXPECT_EQ(base::json::Marshal(p, 0),
            R"({"sequence":1,"started_at":"0001-01-01T00:00:00Z","success":true})");

  LocalDevice d;
  d.ObservationID = "local-this-device";
  std::string dj = base::json::Marshal(d, 0);
  for (const char* absent :
       {"mac_address", "hostname", "mdns_names", "ssdp_metadata", "seen_count", "review_needed"}) {
    EXPECT_EQ(dj.find(absent), std::string::npos) << absent;
  }
  // These keys are written even though nothing was assigned to them.
  for (const char* present : {"\"discovery_methods\":null", "first_seen", "last_seen",
                              "\"reachable\":false", "\"confidence\":\"\"", "trust_state"}) {
    EXPECT_NE(dj.find(present), std::string::npos) << present;
  }

  EXPECT_EQ(
      base::json::Marshal(Diagnosis{}, 0),
      R"({"code":"","category":"","severity":"","confidence":"","summary":"",)"
      R"("technicalExplanation":"","evidence":[],"probableCauses":[],"recommendedNextChecks":[]})");
  EXPECT_NE(base::json::Marshal(probemodel::Validation{}, 0).find(R"("warnings":[])"),
            std::string::npos);
  // An unset list is null here but [] in the two records above.
  EXPECT_NE(base::json::Marshal(ThroughputResult{}, 0).find(R"("download_runs":null)"),
            std::string::npos);

  probemodel::Identity id;
  EXPECT_EQ(base::json::Marshal(id, 0).find("latitude"), std::string::npos);
  id.Latitude = -26.2;
  EXPECT_NE(base::json::Marshal(id, 0).find(R"("latitude":-26.2)"), std::string::npos);

  ContaminationAssessment c;
  EXPECT_EQ(base::json::Marshal(c, 0).find("traffic_accounting"), std::string::npos);
  // A default value is enough to bring the key in; its content does not matter.
  c.Accounting.emplace();
  EXPECT_NE(base::json::Marshal(c, 0).find("traffic_accounting"), std::string::npos);
}

TEST(Report, ADirectionWithoutARateSaysWhyAndOlderReportsDecodeAsBefore) {
  ThroughputStats s;
  s.CalibrationSamples = 2;
  EXPECT_EQ(base::json::Marshal(s, 0).find("not_measured"), std::string::npos);
  s.NotMeasured = "no transfer ran long enough to measure capacity";
  EXPECT_NE(base::json::Marshal(s, 0).find(
                R"("not_measured":"no transfer ran long enough to measure capacity")"),
            std::string::npos);
  EXPECT_EQ(base::json::Marshal(HealthScores{}, 0).find("throughput_status"), std::string::npos);

  // Written before directions said why: the figures as they were, no reason.
  auto old = DecodeReport(
      R"({"throughput": {"download_statistics": {"runs": 3, "calibration_samples": 2,
      "calibration_median_mbps": 2.8, "qualifying_samples": 0}},
      "health_scores": {"version": "0.3.6", "throughput": 0}})");
  ASSERT_TRUE(old.ok()) << old.error().message();
  const auto& d = old.value().Throughput.Download;
  EXPECT_EQ(d.Runs, 3);
  EXPECT_EQ(d.CalibrationMedianMbps, 2.8);
  EXPECT_TRUE(d.NotMeasured.empty());
  // An old score of 0 stays 0 and gains no status, so it reads just as it was stored.
  EXPECT_EQ(old.value().HealthScores.Throughput, 0);
  EXPECT_TRUE(old.value().HealthScores.ThroughputStatus.empty());

  auto now = DecodeReport(
      R"({"throughput": {"upload_statistics": {"runs": 1, "not_measured": "every transfer failed"}},
      "health_scores": {"throughput": 100, "throughput_status": "MEASUREMENT_UNAVAILABLE"}})");
  ASSERT_TRUE(now.ok()) << now.error().message();
  EXPECT_EQ(now.value().Throughput.Upload.NotMeasured, "every transfer failed");
  EXPECT_EQ(now.value().HealthScores.ThroughputStatus, "MEASUREMENT_UNAVAILABLE");
}

TEST(Report, DecodingIsLenient) {
  auto r =
      DecodeReport(R"({"SCHEMA_VERSION": 3, "Config": {"Profile": "FULL", "timeout_ns": 3000000000},
      "future_key": {"x": [1]}, "diagnoses": [{"code": "X"}]})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Keys match in any letter case, "future_key" is skipped, and 3000000000 ns reads as three
  // seconds.
  EXPECT_EQ(r.value().SchemaVersion, 3);
  EXPECT_EQ(r.value().Config.Profile, "FULL");
  EXPECT_EQ(r.value().Config.Timeout, base::Seconds(3));
  ASSERT_EQ(r.value().Diagnoses.size(), 1u);
  EXPECT_TRUE(r.value().Diagnoses[0].Evidence.empty());
  EXPECT_TRUE(r.value().StartedAt.IsZero());

  // Leniency ends at the top level, where a list cannot become a report.
  auto arr = DecodeReport("[]");
  ASSERT_FALSE(arr.ok());
  EXPECT_NE(arr.error().message().find("array"), std::string::npos);
}

TEST(Report, ASavedReportMustCarryItsIdentifyingKeys) {
  struct Case {
    const char* json;
    const char* error;  // empty: accepted
  } cases[] = {
      {"null", "not a report: a JSON null, not an object"},
      {"{}", "not a report: missing \"schema_version\""},
      {"[]", "not a report: a JSON array, not an object"},
      {"3", "not a report: a JSON number, not an object"},
      {R"({"schema_version": 3})", "not a report: missing \"started_at\""},
      {R"({"defaultProfile": "QUICK", "reportFolder": "x"})", "not a report: missing"},
      {R"({"Schema_Version": 3, "STARTED_AT": "2026-01-01T00:00:00Z"})", ""},
      {R"({"schema_version": 3, "started_at": "2026-01-01T00:00:00Z", "extra": [1, {}]})", ""},
      // Syntax errors keep the decoder's wording.
      {R"({"schema_version": 3, "started_at": )", "invalid JSON"},
      {"", "invalid JSON"},
  };
  // The expected error is searched for as a part of the message. {} is told about "schema_version"
  // because that key is checked first, and broken JSON passes the key check without an error so
  // that the decoder reports it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = DecodeSavedReport(c.json);
    if (*c.error == 0) {
      EXPECT_TRUE(r.ok()) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
  }
  // The encoder writes both keys even for an empty report, so its own output is accepted.
  EXPECT_TRUE(DecodeSavedReport(EncodeReport(Report{})).ok());
}

TEST(Report, ListsThatWouldTakeTooMuchMemoryAreRefused) {
  // Each "{}" costs three bytes here and a whole record once decoded.
  auto list = [](const char* key, size_t n) {
    std::string s = std::string(R"({"schema_version": 3, ")") + key + R"(": [)";
    for (size_t i = 0; i < n; ++i) s += i ? ",{}" : "{}";
    return s + "]}";
  };
  // The division rounds down, so one more element is the smallest count that goes over the limit.
  auto big =
      DecodeReport(list("regional_probes", kMaxReportListBytes / sizeof(RegionalProbeResult) + 1));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(),
            "lists too large: more than 64 MB of records in field regional_probes");
  // Nested lists share the one budget.
  std::string nested = R"({"traceroutes": [)";
  // Each list takes about a quarter of the budget and would pass alone; the extra hop makes the
  // four together go over it, however the division rounds.
  size_t hops = kMaxReportListBytes / sizeof(TraceHop) / 4 + 1;
  for (int t = 0; t < 4; ++t) {
    nested += t ? "," : "";
    nested += R"({"hops": [)";
    for (size_t i = 0; i < hops; ++i) nested += i ? ",{}" : "{}";
    nested += "]}";
  }
  nested += "]}";
  auto deep = DecodeReport(nested);
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().message().find("lists too large"), std::string::npos);
  // A long list of small elements below the budget is fine.
  auto fine = DecodeReport(list("gateway_ping_samples", 10000));
  ASSERT_TRUE(fine.ok()) << fine.error().message();
  EXPECT_EQ(fine.value().Pings.size(), 10000u);
}

}  // namespace
}  // namespace kestrovan::model
