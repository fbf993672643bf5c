#include "desktop/reports.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "model/model.h"
#include "service/runner.h"
#include "testutil/testutil.h"

namespace kestrovan::desktop {
namespace {

class ReportsTest : public ::testing::Test {
 protected:
  void Put(const std::string& name, const std::string& text) {
    ASSERT_FALSE(base::WriteFileAtomic(dir_ + "/" + name, text, 0644));
  }
  testutil::TempDir tmp_;
  const std::string& dir_ = tmp_.path();
};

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

TEST_F(ReportsTest, ListsJSONFilesNewestFirstAndSkipsTheRest) {
  Put("a.json", model::EncodeReport(Sample(1000, "QUICK")));
  Put("b.JSON", model::EncodeReport(Sample(3000, "FULL")));
  Put("c.json.tmp", model::EncodeReport(Sample(5000, "FULL")));
  ASSERT_EQ(mkdir((dir_ + "/d.json").c_str(), 0755), 0);
  Put("settings.json", R"({"defaultProfile": "QUICK", "reportFolder": "x"})");
  Put("broken.json", "{\"schema_version\": ");
  Put("notes.txt", "hello");
  Put("list.json", "[]");

  auto list = ListReports(dir_);
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list.value().size(), 3u);
  const auto& newest = list.value()[0];
  EXPECT_EQ(newest.Path, dir_ + "/b.JSON");
  EXPECT_EQ(newest.Profile, "FULL");
  EXPECT_EQ(newest.Score, 87);
  EXPECT_EQ(newest.Probe, "Johannesburg");
  EXPECT_EQ(newest.Download, 48.5);
  EXPECT_EQ(newest.Upload, 9.75);
  EXPECT_EQ(newest.MajorDiagnosis, "DNS is slow.");
  EXPECT_EQ(newest.Status, "COMPLETE");
  EXPECT_EQ(list.value()[1].Path, dir_ + "/a.json");
  // Unrelated JSON decodes into an almost empty report: zero time, last.
  const auto& other = list.value()[2];
  EXPECT_EQ(other.Path, dir_ + "/settings.json");
  EXPECT_EQ(other.Score, 0);
  EXPECT_EQ(other.Profile, "");
  EXPECT_EQ(other.Probe, "");
  EXPECT_EQ(other.MajorDiagnosis, "");
  EXPECT_TRUE(other.StartedAt.IsZero());
}

TEST_F(ReportsTest, MissingFolderIsEmptyAndAFileIsAnError) {
  auto none = ListReports(dir_ + "/absent");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
  Put("file", "x");
  EXPECT_FALSE(ListReports(dir_ + "/file").ok());
}

TEST_F(ReportsTest, ReadReportReturnsReadOrDecodeErrors) {
  Put("ok.json", model::EncodeReport(Sample(1000, "QUICK")));
  auto ok = ReadReport(dir_ + "/ok.json");
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok.value() == Sample(1000, "QUICK"));
  Put("arr.json", "[]");
  auto arr = ReadReport(dir_ + "/arr.json");
  ASSERT_FALSE(arr.ok());
  EXPECT_NE(arr.error().message().find("cannot decode array"), std::string::npos);
  EXPECT_FALSE(ReadReport(dir_ + "/missing.json").ok());
}

TEST_F(ReportsTest, SameSecondRunsReplaceTheEarlierFile) {
  model::Report first = Sample(1000, "QUICK");
  model::Report second = Sample(1000, "FULL");
  std::string path = dir_ + "/kestrovan-x.json";
  ASSERT_FALSE(service::Save(path, first));
  ASSERT_FALSE(service::Save(path, second));
  auto list = ListReports(dir_);
  ASSERT_EQ(list.value().size(), 1u);
  EXPECT_EQ(list.value()[0].Profile, "FULL");
}

}  // namespace
}  // namespace kestrovan::desktop
