/*
 * Checks listing, summarizing and reading of reports against real files in a temporary folder. Put
 * writes a file and Sample builds a filled report, which tests encode, save and read back through
 * ListReports or ReadReport. BadFiles supplies the refused inputs with the error text each must
 * give. The diagnosis test works on reports in memory and needs no files.
 */
#include "desktop/reports.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/record.h"
#include "model/model.h"
#include "testutil/testutil.h"

namespace kestrovan::desktop {
namespace {

class ReportsTest : public ::testing::Test {
 protected:
  // WriteFileAtomic returns an error that is true on failure, hence ASSERT_FALSE. A failed assert
  // here leaves only Put, not the test that called it.
  void Put(const std::string& name, const std::string& text) {
    ASSERT_FALSE(base::WriteFileAtomic(dir_ + "/" + name, text, 0644));
  }
  // Must stay declared before dir_, which refers to the path it holds; members are initialized in
  // declaration order.
  testutil::TempDir tmp_;
  const std::string& dir_ = tmp_.path();
};

// A larger start makes a newer report. Only the first of the two probes gets a name, so a summary
// that took the other one would show an empty probe.
model::Report Sample(int64_t start, const std::string& profile) {
  model::Report r;
  r.StartedAt = base::Time::FromUnix(start, 0, 7200);
  r.Config.Profile = profile;
  r.HealthScores.OverallInternetHealth = 87;
  r.RegionalProbes.resize(2);
  r.RegionalProbes[0].DisplayName = "Johannesburg";
  r.Throughput.Download.SustainedMedianMbps = 48.5;
  r.Throughput.Upload.SustainedMedianMbps = 9.75;
  r.Diagnoses.resize(1);
  r.Diagnoses[0].Summary = "DNS is slow.";
  r.CompletionStatus = "COMPLETE";
  return r;
}

// Two of the eight entries may remain. The ".tmp-" file has the latest start, 5000, and would head
// the list if its name were accepted. The folder d.json is dropped during listing, while
// settings.json, broken.json and list.json pass the name check and are dropped when decoding
// fails.
TEST_F(ReportsTest, ListsJSONFilesNewestFirstAndSkipsTheRest) {
  Put("a.json", model::EncodeReport(Sample(1000, "QUICK")));
  Put("b.JSON", model::EncodeReport(Sample(3000, "FULL")));
  Put("c.json.tmp-4k2n9x0q7b", model::EncodeReport(Sample(5000, "FULL")));
  ASSERT_TRUE(std::filesystem::create_directory(dir_ + "/d.json"));
  Put("settings.json", R"({"defaultProfile": "QUICK", "reportFolder": "x"})");
  Put("broken.json", "{\"schema_version\": ");
  Put("notes.txt", "hello");
  Put("list.json", "[]");

  auto list = ListReports(dir_);
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list.value().size(), 2u);
  const auto& newest = list.value()[0];
  EXPECT_EQ(newest.Path, dir_ + "/b.JSON");
  EXPECT_EQ(newest.Profile, "FULL");
  EXPECT_EQ(newest.Score, 87);
  EXPECT_EQ(newest.Probe, "Johannesburg");
  EXPECT_EQ(newest.Download, 48.5);
  EXPECT_EQ(newest.Upload, 9.75);
  EXPECT_EQ(newest.MajorDiagnosis, "DNS is slow.");
  EXPECT_EQ(newest.Status, "COMPLETE");
  // Unrelated JSON (settings.json) is no report and is left out.
  EXPECT_EQ(list.value()[1].Path, dir_ + "/a.json");
}

// Empty probe and diagnosis lists must not be indexed: the summary keeps its empty strings, and
// the report is still listed.
TEST_F(ReportsTest, AReportWithoutProbesOrDiagnosesListsEmptyFields) {
  model::Report r;
  r.SchemaVersion = 3;
  Put("bare.json", model::EncodeReport(r));
  auto list = ListReports(dir_);
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list.value().size(), 1u);
  EXPECT_EQ(list.value()[0].Score, 0);
  EXPECT_EQ(list.value()[0].Probe, "");
  EXPECT_EQ(list.value()[0].MajorDiagnosis, "");
  EXPECT_TRUE(list.value()[0].StartedAt.IsZero());
}

// In the first two cases a GOOD diagnosis stands first, yet the later POOR or WARNING one must be
// named. With only a GOOD one, that is the fallback; with none, the text is empty.
TEST(MajorDiagnosis, NamesTheBreakTheVerdictNames) {
  auto diag = [](const char* code, const char* category, const char* severity) {
    model::Diagnosis d;
    d.Code = code;
    d.Category = category;
    d.Severity = severity;
    d.Summary = std::string("summary of ") + code;
    return d;
  };
  struct Case {
    std::vector<model::Diagnosis> diagnoses;
    const char* major;
  } cases[] = {
      {{diag("LOCAL_NETWORK_HEALTHY", "LOCAL_NETWORK", "GOOD"),
        diag("LATENCY_UNDER_LOAD", "LOADED_LATENCY", "POOR")},
       "summary of LATENCY_UNDER_LOAD"},
      {{diag("LOCAL_NETWORK_HEALTHY", "LOCAL_NETWORK", "GOOD"),
        diag("HIGH_LATENCY", "LATENCY", "WARNING")},
       "summary of HIGH_LATENCY"},
      {{diag("LOCAL_NETWORK_HEALTHY", "LOCAL_NETWORK", "GOOD")},
       "summary of LOCAL_NETWORK_HEALTHY"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    model::Report r;
    r.HealthScores.OverallInternetHealth = 90;
    r.Diagnoses = c.diagnoses;
    EXPECT_EQ(MajorDiagnosis(r), c.major);
    EXPECT_FALSE(Summarize("x.json", r).LineDown);
  }
  // The score of 57 alone would look like a working line; LineDown must be set all the same and
  // reach the JSON.
  model::Report down;
  down.HealthScores.OverallInternetHealth = 57;
  down.Diagnoses = {diag("INTERNET_UNREACHABLE", "ROUTING", "CRITICAL")};
  auto s = Summarize("down.json", down);
  EXPECT_TRUE(s.LineDown);
  EXPECT_NE(base::json::Marshal(s, 0).find(R"("lineDown":true)"), std::string::npos);
}

// Files that must be refused quickly, without blocking or reading without
// bound, each with the words its error must carry.
struct BadFile {
  const char* name;
  std::function<void(const std::string& path)> make;
  const char* error;
};

std::vector<BadFile> BadFiles() {
  auto put = [](std::string text) {
    // The text is captured by copy because the returned function runs after put has ended.
    return
        [text](const std::string& path) { ASSERT_FALSE(base::WriteFileAtomic(path, text, 0644)); };
  };
  // A list of empty records: a few bytes each in the file, hundreds once decoded.
  std::string huge = R"({"schema_version": 3, "started_at": "2026-01-01T00:00:00Z", )"
                     R"("gateway_ping_samples": [)";
  // The first record takes 2 bytes and each later one 3, about 6 MB in all. That is well under the
  // 64 MB file limit, so the refusal has to come from the decoder's limit on records.
  for (int i = 0; i < 2'000'000; ++i) huge += i ? ",{}" : "{}";
  huge += "]}";
  return {
      {"null.json", put("null"), "not a report: a JSON null"},
      {"empty.json", put("{}"), "not a report: missing \"schema_version\""},
      {"array.json", put("[]"), "not a report: a JSON array"},
      {"settings.json", put(R"({"defaultProfile": "QUICK", "schema_version": 3})"),
       "not a report: missing \"started_at\""},
      {"dir.json", [](const std::string& p) { ASSERT_TRUE(std::filesystem::create_directory(p)); },
       "is not a regular file"},
      {"sparse.json",
       [](const std::string& p) {
         ASSERT_FALSE(base::WriteFileAtomic(p, "{}", 0644));
         // 65 << 20 is 68,157,440 bytes, 1 MB over the limit. Growing the file this way avoids
         // writing that much data.
         std::filesystem::resize_file(p, uintmax_t{65} << 20);
       },
       "is larger than the 64 MB a report may have"},
      {"huge.json", put(huge), "lists too large: more than 64 MB of records"},
  };
}

// Each bad file is first read alone for its error. They then all lie beside good.json, which shows
// that none of them makes the whole listing fail.
TEST_F(ReportsTest, BadFilesAreRefusedAndLeftOutOfTheList) {
  Put("good.json", model::EncodeReport(Sample(1000, "QUICK")));
  for (const auto& c : BadFiles()) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ + "/" + c.name;
    c.make(path);
    auto r = ReadReport(path);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    // Errors about the file itself must name its path. The decoder is given only the bytes, so its
    // errors are not held to this.
    if (std::string(c.error).find("regular") != std::string::npos ||
        std::string(c.error).find("larger") != std::string::npos) {
      EXPECT_NE(r.error().message().find(path), std::string::npos) << r.error().message();
    }
  }
  auto list = ListReports(dir_);
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list.value().size(), 1u);
  EXPECT_EQ(list.value()[0].Path, dir_ + "/good.json");
}

// A folder not made yet is a normal state with no reports, but a plain file in its place must be
// reported.
TEST_F(ReportsTest, MissingFolderIsEmptyAndAFileIsAnError) {
  auto none = ListReports(dir_ + "/absent");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
  Put("file", "x");
  EXPECT_FALSE(ListReports(dir_ + "/file").ok());
}

// Covers a report that survives saving unchanged, valid JSON of the wrong kind, JSON cut off in
// the middle, and a missing file. The last is an error here, unlike a missing folder in
// ListReports.
TEST_F(ReportsTest, ReadReportReturnsReadOrDecodeErrors) {
  Put("ok.json", model::EncodeReport(Sample(1000, "QUICK")));
  auto ok = ReadReport(dir_ + "/ok.json");
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok.value() == Sample(1000, "QUICK"));
  Put("arr.json", "[]");
  auto arr = ReadReport(dir_ + "/arr.json");
  ASSERT_FALSE(arr.ok());
  EXPECT_NE(arr.error().message().find("not a report"), std::string::npos);
  Put("broken.json", R"({"schema_version": 3, "started_at": )");
  auto broken = ReadReport(dir_ + "/broken.json");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().message().find("invalid JSON"), std::string::npos);
  EXPECT_FALSE(ReadReport(dir_ + "/missing.json").ok());
}

TEST_F(ReportsTest, SameSecondRunsReplaceTheEarlierFile) {
  model::Report first = Sample(1000, "QUICK");
  model::Report second = Sample(1000, "FULL");
  // As the run saves: the encoded report written whole over the old one.
  Put("kestrovan-x.json", model::EncodeReport(first));
  // The same name replaces the first file, so one entry remains and it carries the second profile,
  // FULL.
  Put("kestrovan-x.json", model::EncodeReport(second));
  auto list = ListReports(dir_);
  ASSERT_EQ(list.value().size(), 1u);
  EXPECT_EQ(list.value()[0].Profile, "FULL");
}

}  // namespace
}  // namespace kestrovan::desktop
