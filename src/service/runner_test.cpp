#include "service/runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/platform.h"
#include "model/model.h"
#include "ping/ping.h"
#include "service/fakes.h"
#include "testutil/testutil.h"

namespace kestrovan::service {
namespace {

using testing::FakeCounters;
using testing::FakeDevices;
using testing::FakeMeasurements;

constexpr const char* kTargets = R"({"version": "t", "targets": [
  {"id": "local-gateway", "displayName": "Gateway", "group": "LOCAL", "enabled": true},
  {"id": "off", "displayName": "Off", "group": "LOCAL", "enabled": false},
  {"id": "za-probe", "displayName": "JHB probe", "group": "SOUTH_AFRICA", "enabled": true,
   "targetType": "CONTROLLED_PROBE", "probeId": "za-jhb-01", "baseUrl": "https://probe.test"}]})";

// Runs in a scratch working directory with fake measurements and an
// injected clock that starts at 2026-12-15 06:53:09 +02:00 and advances
// 1 ms per reading.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base::WriteFileAtomic("targets.json", kTargets, 0644));
    runner_ = NewRunner([this](const ProgressEvent& e) {
      events_.push_back(e);
      if (on_event_) on_event_(e);
    });
    runner_.Now = [this] {
      return base::Time::FromUnix(1797310389, 0, 7200).Add(base::Milliseconds(ticks_++));
    };
    runner_.Measure = fake_.Make();
    runner_.Usage = counters_;
    runner_.Devices = devices_;
  }
  std::vector<std::string> Trace() const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      out.push_back(e.Type + " " + e.Stage + " " + std::to_string(e.CompletedStages) + "/" +
                    std::to_string(e.TotalStages));
    }
    return out;
  }

  // Temporary files left anywhere under the working folder.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(".")) {
      if (e.path().filename().string().find(".tmp") != std::string::npos) {
        out.push_back(e.path().string());
      }
    }
    return out;
  }

  testutil::TempDir tmp_;
  testutil::ScopedChdir cwd_{tmp_.path()};
  Runner runner_;
  std::vector<ProgressEvent> events_;
  std::function<void(const ProgressEvent&)> on_event_;
  int64_t ticks_ = 0;
  FakeMeasurements fake_;
  std::shared_ptr<FakeCounters> counters_ = std::make_shared<FakeCounters>();
  std::shared_ptr<FakeDevices> devices_ = std::make_shared<FakeDevices>();
};

TEST_F(RunnerTest, CompletedRunEmitsEveryStageInOrderAndSaves) {
  auto res = runner_.Run(base::Context::Background(), Options{});
  ASSERT_FALSE(res.Err) << res.Err.message();
  std::vector<std::string> want = {"TEST_STARTED  0/9",
                                   "STAGE_STARTED NETWORK 0/9",
                                   "STAGE_COMPLETED NETWORK 1/9",
                                   "STAGE_STARTED GATEWAY 1/9",
                                   "STAGE_COMPLETED GATEWAY 2/9",
                                   "STAGE_STARTED DNS 2/9",
                                   "STAGE_COMPLETED DNS 3/9",
                                   "STAGE_STARTED PUBLIC_SERVICES 3/9",
                                   "TARGET_STARTED PUBLIC_SERVICES 3/9",
                                   "TARGET_COMPLETED PUBLIC_SERVICES 3/9",
                                   "TARGET_STARTED PUBLIC_SERVICES 3/9",
                                   "TARGET_COMPLETED PUBLIC_SERVICES 3/9",
                                   "STAGE_COMPLETED PUBLIC_SERVICES 4/9",
                                   "STAGE_STARTED PROBE 4/9",
                                   "TARGET_STARTED PROBE 4/9",
                                   "BYTES_TRANSFERRED PROBE 4/9",
                                   "TARGET_COMPLETED PROBE 4/9",
                                   "STAGE_COMPLETED PROBE 5/9",
                                   "STAGE_STARTED FALLBACK_LOAD 5/9",
                                   "BYTES_TRANSFERRED FALLBACK_LOAD 5/9",
                                   "STAGE_COMPLETED FALLBACK_LOAD 6/9",
                                   "STAGE_STARTED TRACEROUTE 6/9",
                                   "STAGE_COMPLETED TRACEROUTE 7/9",
                                   "DIAGNOSIS_STARTED ANALYSIS 7/9",
                                   "STAGE_COMPLETED ANALYSIS 8/9",
                                   "STAGE_STARTED SAVE 8/9",
                                   "STAGE_COMPLETED SAVE 9/9",
                                   "TEST_COMPLETED  9/9"};
  EXPECT_EQ(Trace(), want);
  EXPECT_EQ(events_[0].Message, "Diagnostic started");
  EXPECT_EQ(events_[2].Message, "Local environment check complete");
  EXPECT_EQ(events_.back().Message, "Diagnostic complete");
  // Elapsed time comes from the injected clock: one tick per reading.
  EXPECT_EQ(events_[5].ElapsedMS, 6);
  EXPECT_EQ(events_[5].At.offset_seconds(), 7200);
  EXPECT_EQ(events_[8].TargetID, "local-gateway");
  EXPECT_EQ(events_[8].Target, "Gateway");
  EXPECT_EQ(events_[8].Message, "Testing Gateway");
  EXPECT_EQ(events_[9].Message, "Gateway complete");
  // Every line reads as a sentence: a capital first, no code, no full stop
  // or colon left dangling at the end.
  for (const auto& e : events_) {
    SCOPED_TRACE(e.Type + " " + e.Stage);
    ASSERT_FALSE(e.Message.empty());
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(e.Message[0]))) << e.Message;
    EXPECT_EQ(e.Message.find('_'), std::string::npos) << e.Message;
    EXPECT_EQ(std::string(".: ").find(e.Message.back()), std::string::npos) << e.Message;
  }

  // The file name is the local start time; the saved file is the report.
  EXPECT_EQ(res.Path, "reports/kestrovan-20261215-065309.json");
  auto saved = model::DecodeReport(base::ReadFile(res.Path).value());
  ASSERT_TRUE(saved.ok());
  EXPECT_TRUE(saved.value() == res.Report);
  const auto& r = res.Report;
  EXPECT_EQ(r.CompletionStatus, "COMPLETE");
  EXPECT_EQ(r.SchemaVersion, 3);
  EXPECT_EQ(r.AgentVersion, "0.3.8-beta");
  // An empty name runs quick, and the report says so.
  EXPECT_EQ(r.Config.Profile, "QUICK");
  EXPECT_EQ(r.Platform, base::PlatformCode());
  EXPECT_EQ(r.Config.Timeout, base::Seconds(3));
  EXPECT_EQ(r.Config.PingCount, 10);
  EXPECT_EQ(r.Config.MaxBytes, 8000000);
  EXPECT_EQ(r.Config.TargetsFile, "targets.json");
  EXPECT_EQ(r.Config.DNSName, kBenchmarkName);
  EXPECT_EQ(r.Config.ThroughputCriteria.MinimumPayloadBytes, 5000000);
  ASSERT_EQ(r.TargetsUsed.size(), 2u);  // the disabled target is left out
  EXPECT_EQ(r.AvailableCapabilities.back(), "LOCAL_INVENTORY");
  EXPECT_TRUE(r.StartedAt.Before(r.FinishedAt));
  // Analysed, and the adapter's counters accounted around the measurements.
  EXPECT_EQ(r.HealthScores.Version, "0.3.6");
  EXPECT_FALSE(r.Diagnoses.empty());
  EXPECT_EQ(r.PreTestTraffic.ReceiveMbps, 1.5);
  EXPECT_EQ(r.DuringTestTraffic.ReceiveEndBytes - r.DuringTestTraffic.ReceiveStartBytes, 25000000u);
  ASSERT_TRUE(r.TestContamination.Accounting);
  EXPECT_EQ(r.TestContamination.Accounting->ObservedReceiveBytes, 25000000u);
  EXPECT_EQ(r.TestContamination.State, "POSSIBLY_CONTAMINATED");  // 20 Mbps nobody claimed
}

TEST_F(RunnerTest, RunWithoutSinkProducesTheSameReport) {
  runner_.Now = [] { return base::Time::FromUnix(1797310389, 0, 7200); };
  Options o;
  o.OutputPath = "a.json";
  auto with = runner_.Run(base::Context::Background(), o);
  Runner quiet = runner_;
  quiet.Events = nullptr;
  ticks_ = 0;
  o.OutputPath = "b.json";
  counters_->reads = 0;
  auto without = quiet.Run(base::Context::Background(), o);
  ASSERT_FALSE(without.Err);
  EXPECT_TRUE(with.Report == without.Report);
}

TEST_F(RunnerTest, CancellationAtEachCheckpoint) {
  struct Case {
    const char* cancel_on_stage;
    int checkpoint;
  };
  // A stage cancelled after the last of the network waits (TRACEROUTE,
  // ANALYSIS) is still a cancelled run, never a complete one.
  for (auto c : {Case{"NETWORK", 1}, Case{"GATEWAY", 3}, Case{"DNS", 3}, Case{"PROBE", 6},
                 Case{"FALLBACK_LOAD", 6}, Case{"TRACEROUTE", 7}, Case{"ANALYSIS", 8}}) {
    events_.clear();
    auto [ctx, cancel_fn] = base::WithCancel(base::Context::Background());
    auto cancel = cancel_fn;
    on_event_ = [&](const ProgressEvent& e) {
      bool starts = e.Type == kStageStarted || e.Type == kDiagnosisStarted;
      if (starts && e.Stage == c.cancel_on_stage) cancel();
    };
    auto res = runner_.Run(ctx, Options{});
    on_event_ = nullptr;
    SCOPED_TRACE(c.cancel_on_stage);
    ASSERT_TRUE(res.Err.Is(base::Canceled()));
    EXPECT_EQ(res.Path, "reports/kestrovan-20261215-065309-cancelled.json");
    EXPECT_EQ(events_.back().Type, kTestCancelled);
    EXPECT_EQ(events_.back().Message, "Test cancelled");
    EXPECT_EQ(events_.back().CompletedStages, c.checkpoint);
    EXPECT_EQ(events_[events_.size() - 2].Type, kStageCompleted);  // the stage still ended
    auto saved = model::DecodeReport(base::ReadFile(res.Path).value());
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved.value().CompletionStatus, "INCOMPLETE / CANCELLED");
    EXPECT_EQ(saved.value().IncompleteReason, "context canceled");
    EXPECT_FALSE(saved.value().FinishedAt.IsZero());
    EXPECT_TRUE(saved.value().Diagnoses.empty());
    EXPECT_EQ(saved.value().HealthScores.Version, "");
    EXPECT_TRUE(saved.value() == res.Report);
    for (const auto& e : events_) EXPECT_NE(e.Type, kTestCompleted);
    // Every case starts in the same second: the next one would take a fresh name.
    std::filesystem::remove(res.Path);
  }
}

TEST_F(RunnerTest, DeadlineCancelsWithItsOwnReasonAtOutputPath) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), base::Duration(-1));
  Options o;
  o.OutputPath = "out/run.json";
  auto res = runner_.Run(ctx, o);
  EXPECT_EQ(res.Err.message(), "context deadline exceeded");
  EXPECT_EQ(res.Path, "out/run.json");
  EXPECT_EQ(res.Report.IncompleteReason, "context deadline exceeded");
  EXPECT_EQ(events_.back().CompletedStages, 1);
}

TEST_F(RunnerTest, AnOutputPathThatCannotBeWrittenIsRefusedBeforeMeasuring) {
  ASSERT_FALSE(base::WriteFileAtomic("blocker", "x", 0644));
  ASSERT_EQ(mkdir("taken", 0755), 0);
  struct Case {
    const char* path;
    const char* error;
  } cases[] = {
      {"taken", "report path \"taken\" is an existing folder; give a file name"},
      {"out/", "report path \"out/\" names a folder; give a file name"},
      {"blocker/report.json",
       "report path \"blocker/report.json\" cannot be written: \"blocker\" is not a folder"},
      {"blocker/deeper/report.json",
       "report path \"blocker/deeper/report.json\" cannot be written: folder "
       "\"blocker/deeper\": not a directory"},
      {"/dev/null", "report path \"/dev/null\" is not a regular file"},
  };
  for (const auto& c : cases) {
    events_.clear();
    fake_.calls.clear();
    Options o;
    o.OutputPath = c.path;
    auto res = runner_.Run(base::Context::Background(), o);
    EXPECT_EQ(res.Err.message(), c.error);
    EXPECT_TRUE(res.Err.Is(ErrOutputPath())) << c.path;
    EXPECT_EQ(res.Path, "") << c.path;
    EXPECT_EQ(Trace(), std::vector<std::string>{"TEST_STARTED  0/9"}) << c.path;
    EXPECT_TRUE(fake_.calls.empty()) << c.path;
  }
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  struct stat st {};
  EXPECT_NE(stat("reports", &st), 0);
  // Folders still to be made, and a file to replace, are fine.
  EXPECT_FALSE(CheckOutputPath("new/deeper/report.json"));
  EXPECT_FALSE(CheckOutputPath("blocker"));
}

TEST_F(RunnerTest, AReportThatCannotBeSavedWhereAskedIsSavedBesideIt) {
  // The output path is fine when the run starts and not when it saves.
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::string path;  // where the report ends up
  } cases[] = {
      {"a folder appears at the path", [] { ASSERT_FALSE(base::MkdirAll("out/r.json", 0755)); },
       "out/r-2.json"},
      {"a file appears in place of the folder",
       [] { ASSERT_FALSE(base::WriteFileAtomic("out", "x", 0644)); },
       "reports/kestrovan-20261215-065309.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::system("rm -rf out reports");
    events_.clear();
    on_event_ = [&](const ProgressEvent& e) {
      if (e.Type == kStageStarted && e.Stage == std::string(kStageTraceroute)) c.spoil();
    };
    Options o;
    o.OutputPath = "out/r.json";
    auto res = runner_.Run(base::Context::Background(), o);
    on_event_ = nullptr;
    ASSERT_FALSE(res.Err) << res.Err.message();
    EXPECT_EQ(res.Path, c.path);
    EXPECT_EQ(res.Warning.rfind("report could not be saved to \"out/r.json\" (", 0), 0u)
        << res.Warning;
    EXPECT_NE(res.Warning.find("; saved to \"" + c.path + "\" instead"), std::string::npos)
        << res.Warning;
    EXPECT_EQ(Trace().back(), "TEST_COMPLETED  9/9");
    auto saved = model::DecodeReport(base::ReadFile(c.path).value());
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved.value().CompletionStatus, "COMPLETE");
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  }
}

TEST_F(RunnerTest, RunsStartedInOneSecondSaveTwoReports) {
  Options o;
  o.ReportFolder = "saved";
  auto first = runner_.Run(base::Context::Background(), o);
  ticks_ = 0;  // the same start time to the millisecond
  auto second = runner_.Run(base::Context::Background(), o);
  ASSERT_FALSE(first.Err) << first.Err.message();
  ASSERT_FALSE(second.Err) << second.Err.message();
  EXPECT_EQ(first.Path, "saved/kestrovan-20261215-065309.json");
  EXPECT_EQ(second.Path, "saved/kestrovan-20261215-065309-2.json");
  EXPECT_EQ(second.Warning, "");
  for (const auto& path : {first.Path, second.Path}) {
    EXPECT_TRUE(model::DecodeReport(base::ReadFile(path).value()).ok()) << path;
  }
}

TEST_F(RunnerTest, SaveFailureEverywhereEmitsTestFailedAndReturnsTheReport) {
  on_event_ = [&](const ProgressEvent& e) {
    if (e.Type == kStageStarted && e.Stage == std::string(kStageTraceroute)) {
      ASSERT_FALSE(base::WriteFileAtomic("out", "x", 0644));
      ASSERT_FALSE(base::WriteFileAtomic("reports", "x", 0644));
    }
  };
  Options o;
  o.OutputPath = "out/report.json";
  auto res = runner_.Run(base::Context::Background(), o);
  ASSERT_TRUE(res.Err);
  EXPECT_EQ(res.Err.message(), "mkdir out: not a directory");
  EXPECT_EQ(res.Path, "out/report.json");
  EXPECT_EQ(res.Warning, "");
  EXPECT_EQ(res.Report.CompletionStatus, "COMPLETE");
  auto t = Trace();
  EXPECT_EQ(t.back(), "TEST_FAILED SAVE 8/9");
  EXPECT_EQ(t[t.size() - 2], "STAGE_STARTED SAVE 8/9");
  EXPECT_EQ(events_.back().Message, "Report could not be saved");
}

// What the user is told comes from the kind of failure: a folder or a
// profile named with the words of other failures changes nothing.
TEST_F(RunnerTest, EarlyFailuresReturnBeforeMeasuring) {
  struct Case {
    Options o;
    std::string error;
  };
  const std::string odd = "tls-timeout-refused";
  ASSERT_FALSE(base::WriteFileAtomic(odd + "/targets.json", "{\"targets\": [", 0644));
  Options bad_profile;
  bad_profile.Profile = "slow";
  Options odd_profile;
  odd_profile.Profile = "timeout";
  Options missing;
  missing.TargetsFile = "nope.json";
  Options missing_odd;
  missing_odd.TargetsFile = odd + "/nope.json";
  Options undecodable;
  undecodable.TargetsFile = odd + "/targets.json";
  Options folder_output;
  folder_output.OutputPath = odd;
  for (const auto& c :
       {Case{bad_profile, "unknown profile \"slow\""},
        Case{odd_profile, "unknown profile \"timeout\""},
        Case{missing, "open nope.json: no such file or directory"},
        Case{missing_odd, "open " + odd + "/nope.json: no such file or directory"},
        Case{undecodable, "parse targets: invalid JSON: unexpected end of JSON input at offset 13"},
        Case{folder_output,
             "report path \"" + odd + "\" is an existing folder; give a file name"}}) {
    events_.clear();
    auto res = runner_.Run(base::Context::Background(), c.o);
    EXPECT_EQ(res.Err.message(), c.error);
    EXPECT_EQ(MapError(res.Err)->Code, "DIAGNOSTIC_FAILED") << c.error;
    EXPECT_EQ(res.Path, "");
    EXPECT_EQ(Trace(), std::vector<std::string>{"TEST_STARTED  0/9"});
  }
  struct stat st {};
  EXPECT_NE(stat("reports", &st), 0);
}

TEST_F(RunnerTest, ProfilesAndTheirConfiguration) {
  struct Case {
    const char* name;
    const char* shown;
    int64_t max_bytes;
    int pings;
  };
  for (auto c : {Case{"FULL", "FULL", 50000000, 20}, Case{"Quick", "QUICK", 8000000, 10}}) {
    Options o;
    o.Profile = c.name;
    o.OutputPath = "p.json";
    auto res = runner_.Run(base::Context::Background(), o);
    ASSERT_FALSE(res.Err);
    EXPECT_EQ(res.Report.Config.Profile, c.shown);
    EXPECT_EQ(res.Report.Config.MaxBytes, c.max_bytes);
    EXPECT_EQ(res.Report.Config.PingCount, c.pings);
  }
  Options caps;
  caps.QuickMaxBytes = 123;
  caps.FullMaxBytes = -1;
  EXPECT_EQ(SelectProfile(caps).value().maxBytes, 123);
  caps.Profile = "full";
  EXPECT_EQ(SelectProfile(caps).value().maxBytes, 50000000);
  EXPECT_EQ(SelectProfile(caps).value().baseline, base::Seconds(15));
}

TEST_F(RunnerTest, WebsiteTargetAndAddressChecks) {
  Options o;
  o.OutputPath = "w.json";
  auto res =
      runner_.RunWebsite(base::Context::Background(), "https://shop.example.org:8443/a?b=1", o);
  ASSERT_FALSE(res.Err) << res.Err.message();
  const auto& t = res.Report.TargetsUsed.back();
  EXPECT_EQ(t.ID, "custom-website");
  EXPECT_EQ(t.DisplayName, "Custom Website");
  EXPECT_EQ(t.Hostname, "shop.example.org");
  EXPECT_EQ(t.HTTPSURL, "https://shop.example.org:8443/a?b=1");
  EXPECT_EQ(t.TCPPort, 443);
  EXPECT_EQ(t.Group, "PUBLIC_SERVICE");
  EXPECT_EQ(t.Region, "user-selected");
  EXPECT_TRUE(t.Tests.TCP && t.Tests.HTTPS && !t.Tests.DNS && !t.Tests.Download);
  EXPECT_EQ(res.Report.Config.Profile, "QUICK");

  for (const char* bad : {"http://shop.example.org", "HTTPS://shop.example.org", "https://",
                          "https:///path", "shop.example.org", ""}) {
    events_.clear();
    auto r = runner_.RunWebsite(base::Context::Background(), bad, o);
    EXPECT_EQ(r.Err.message(), "invalid URL: use https://www.example.com") << bad;
    EXPECT_TRUE(r.Err.Is(ErrInvalidWebsite())) << bad;
    EXPECT_EQ(MapError(r.Err)->Code, "MALFORMED_URL") << bad;
    EXPECT_TRUE(events_.empty()) << bad;
  }
}

TEST_F(RunnerTest, PreflightIsCopiedIntoTheReport) {
  runner_.Usage = nullptr;  // no accounting to revise the copied verdict
  Options o;
  o.OutputPath = "pf.json";
  PreflightResult p;
  p.Network.AdapterName = "eth0";
  p.Network.Error = "discovery failed";
  p.Devices.resize(2);
  p.Traffic.ReceiveMbps = 4.5;
  p.Contamination.State = "CLEAN";
  p.Security.DevicesVisible = 2;
  o.Preflight = p;
  auto res = runner_.Run(base::Context::Background(), o);
  ASSERT_FALSE(res.Err);
  EXPECT_EQ(res.Report.Network.Error, "discovery failed");
  EXPECT_EQ(res.Report.LocalDevices.size(), 2u);
  EXPECT_EQ(res.Report.PreTestTraffic.ReceiveMbps, 4.5);
  EXPECT_EQ(res.Report.TestContamination.State, "CLEAN");
  EXPECT_EQ(res.Report.LocalSecurity.DevicesVisible, 2);
}

TEST_F(RunnerTest, PreflightListsDevicesAndTheirObservations) {
  model::LocalDevice printer;
  printer.ObservationID = "local-00aa";
  printer.IPAddresses = {"192.168.1.50"};
  printer.Hostname = "printer.local";
  printer.DiscoveryMethods = {"MDNS"};
  printer.TrustState = "NEW";
  model::LocalDevice gateway = printer;
  gateway.TrustState = "GATEWAY";
  devices_->devices = {gateway, printer};

  auto [p, err] = runner_.Preflight(base::Context::Background());
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(devices_->seen_gateway, fake_.network.Gateway);
  EXPECT_EQ(p.Devices.size(), 2u);
  EXPECT_EQ(p.Security.DevicesVisible, 2);
  EXPECT_EQ(p.Security.NewDevices, 1);
  ASSERT_EQ(p.Security.Observations.size(), 2u);
  EXPECT_EQ(p.Security.Observations[0].Code, "NEW_DEVICE");
  EXPECT_EQ(p.Security.Observations[1].Code, "BASELINE_CREATED");

  // A failing device discovery is the error when the network was found...
  devices_->error = base::Error("exit status 1");
  std::tie(p, err) = runner_.Preflight(base::Context::Background());
  EXPECT_EQ(err.message(), "local network discovery: exit status 1");
  EXPECT_TRUE(p.Devices.empty());
  EXPECT_EQ(p.Security.DevicesVisible, 0);
  // ...and not when network discovery failed first.
  fake_.discover_error = base::Error("no adapter");
  std::tie(p, err) = runner_.Preflight(base::Context::Background());
  EXPECT_EQ(err.message(), "no adapter");
  EXPECT_EQ(p.Network.Error, "no adapter");

  // A run without a preflight of its own copies the devices into the report.
  fake_.discover_error = base::Error();
  devices_->error = base::Error();
  Options o;
  o.OutputPath = "devices.json";
  auto res = runner_.Run(base::Context::Background(), o);
  ASSERT_FALSE(res.Err);
  EXPECT_EQ(res.Report.LocalDevices.size(), 2u);
  EXPECT_EQ(res.Report.LocalSecurity.NewDevices, 1);
}

class StagesTest : public RunnerTest {
 protected:
  RunResult RunWith(const std::string& targets, Options o = {}) {
    EXPECT_FALSE(base::WriteFileAtomic("stages.json", targets, 0644));
    o.TargetsFile = "stages.json";
    o.OutputPath = "stages-report.json";
    fake_.calls.clear();
    return runner_.Run(base::Context::Background(), o);
  }
};

TEST_F(StagesTest, WithoutTargetsOnlyTheSystemResolverIsMeasured) {
  fake_.network.Gateway = "192.168.77.1";
  auto res = RunWith(R"({"targets": []})");
  ASSERT_FALSE(res.Err);
  std::vector<std::string> want = {"discover", "ping 192.168.77.1 10 1s",
                                   std::string("dns system ") + kBenchmarkName + " 3s",
                                   std::string("dns system ") + kBenchmarkName + " 3s",
                                   std::string("dns system ") + kBenchmarkName + " 3s"};
  EXPECT_EQ(fake_.calls, want);
  const auto& r = res.Report;
  ASSERT_EQ(r.DNS.size(), 3u);
  EXPECT_EQ(r.DNS[0].Target.Label, "system");
  EXPECT_EQ(r.DNS[0].Target.TargetID, "");
  EXPECT_EQ(r.DNS[0].MeasurementContext, "RESOLVER_BENCHMARK");
  EXPECT_EQ(r.DNS[0].CacheStatus, "unknown");
  EXPECT_EQ(r.DNS[1].CacheStatus, "possibly_cached_repeated_name");
  EXPECT_EQ(r.DNS[2].CacheStatus, "possibly_cached_repeated_name");
  EXPECT_EQ(r.Pings.size(), 10u);
  EXPECT_EQ(r.PingStats.Sent, 10);
  EXPECT_EQ(r.PingStats.MedianMS, 6.5);
  EXPECT_EQ(r.Network.Gateway, "192.168.77.1");
}

TEST_F(StagesTest, GatewayTimeoutIsAtMostOneSecondAndNoGatewayMeansNoPings) {
  fake_.network.Gateway = "10.0.0.1";
  Options o;
  o.Timeout = base::Milliseconds(500);
  o.Profile = "full";
  ASSERT_FALSE(RunWith(R"({"targets": []})", o).Err);
  EXPECT_EQ(fake_.calls[1], "ping 10.0.0.1 20 500ms");

  fake_.network.Gateway = "";
  fake_.discover_error = base::Error("no IPv4 route to the internet");
  auto res = RunWith(R"({"targets": []})");
  ASSERT_FALSE(res.Err);
  EXPECT_TRUE(res.Report.Pings.empty());
  EXPECT_EQ(res.Report.PingStats.Sent, 0);
  EXPECT_EQ(res.Report.Network.Error, "no IPv4 route to the internet");
  EXPECT_EQ(res.Report.DNS.size(), 3u);  // the run went on
}

TEST_F(StagesTest, PublicTargetsByAddressFlagsAndOrder) {
  auto res = RunWith(R"({"targets": [
    {"id": "gw", "displayName": "GW", "group": "LOCAL", "enabled": true, "hostname": "router.lan",
     "tests": {"traceroute": true, "tcp": true}, "tcpPort": 0},
    {"id": "local-gateway", "displayName": "Local", "group": "LOCAL", "enabled": true, "ip": "192.168.1.1",
     "tests": {"traceroute": true}},
    {"id": "dns1", "displayName": "Resolver One", "group": "INTERNATIONAL_USA", "enabled": true,
     "hostname": "dns.one.test", "ip": "10.1.1.1", "tcpPort": 443,
     "httpsUrl": "https://dns.one.test/", "tests": {"dns": true, "tcp": true, "https": true, "traceroute": true}},
    {"id": "dns-off", "displayName": "Off", "group": "LOCAL", "enabled": false, "ip": "10.9.9.9", "tests": {"dns": true}},
    {"id": "web", "displayName": "Web", "group": "SOUTH_AFRICA", "enabled": true, "hostname": "www.site.test",
     "tcpPort": 443, "httpsUrl": "https://www.site.test/", "tests": {"tcp": true, "https": true, "traceroute": true}}]})");
  ASSERT_FALSE(res.Err) << res.Err.message();
  std::vector<std::string> calls(fake_.calls.begin() + 1, fake_.calls.end());  // after discovery
  std::vector<std::string> want = {std::string("dns system ") + kBenchmarkName + " 3s",
                                   std::string("dns system ") + kBenchmarkName + " 3s",
                                   std::string("dns system ") + kBenchmarkName + " 3s",
                                   std::string("dns 10.1.1.1:53 ") + kBenchmarkName + " 3s",
                                   std::string("dns 10.1.1.1:53 ") + kBenchmarkName + " 3s",
                                   std::string("dns 10.1.1.1:53 ") + kBenchmarkName + " 3s",
                                   "tcp 10.1.1.1:443",
                                   "http https://dns.one.test/",
                                   "tcp www.site.test:443",
                                   "http https://www.site.test/",
                                   "trace router.lan 20"};
  EXPECT_EQ(calls, want);
  const auto& r = res.Report;
  EXPECT_EQ(r.DNS[3].Target.Label, "Resolver One");
  EXPECT_EQ(r.DNS[3].Target.TargetID, "dns1");
  EXPECT_EQ(r.DNS[3].CacheStatus, "unknown");
  ASSERT_EQ(r.TCPMeasurements.size(), 2u);
  EXPECT_EQ(r.TCPMeasurements[1].TargetID, "web");
  EXPECT_TRUE(r.TCP == r.TCPMeasurements[0]);
  EXPECT_TRUE(r.HTTP == r.HTTPMeasurements[0]);
  EXPECT_EQ(r.HTTP.TargetID, "dns1");
  ASSERT_EQ(r.Traces.size(), 1u);
  EXPECT_EQ(r.Trace.TargetID, "gw");
  // Every enabled target gets its two events, measured or not.
  int started = 0;
  for (const auto& e : events_) started += e.Type == kTargetStarted;
  EXPECT_EQ(started, 4);
}

constexpr const char* kProbes = R"({"targets": [
  {"id": "p1", "displayName": "Probe One", "group": "SOUTH_AFRICA", "enabled": true, "targetType": "CONTROLLED_PROBE",
   "probeId": "one", "expectedHostname": "one.probe.test", "baseUrl": "https://one.probe.test//",
   "expectedRegion": "ZA-GP", "expectedCountry": "ZA", "tests": {"traceroute": true}},
  {"id": "p2", "displayName": "Probe Two", "group": "INTERNATIONAL_EUROPE", "enabled": true, "targetType": "CONTROLLED_PROBE",
   "probeId": "two", "hostname": "two.probe.test", "ip": "10.2.2.2", "tcpPort": 8443, "baseUrl": "https://two.probe.test"},
  {"id": "dl", "displayName": "Public download", "group": "SOUTH_AFRICA", "enabled": true, "hostname": "files.test",
   "downloadUrl": "https://files.test/10M", "tests": {"download": true}}]})";

TEST_F(StagesTest, QuickMeasuresTheFirstProbeAndItSuppliesTheHeadline) {
  for (const char* profile : {"quick", "QUICK", ""}) {
    Options o;
    o.Profile = profile;
    events_.clear();
    auto res = RunWith(kProbes, o);
    ASSERT_FALSE(res.Err);
    std::vector<std::string> probe_calls;
    for (const auto& c : fake_.calls) {
      if (c.rfind("validate", 0) == 0 || c.find("load") != std::string::npos ||
          c.rfind("trace", 0) == 0 || c.find("probe.test") != std::string::npos) {
        probe_calls.push_back(c);
      }
    }
    std::vector<std::string> want = {
        "validate one", "tcp one.probe.test:443", "http https://one.probe.test/v1/health",
        "probe-load p1 ping one.probe.test 2000000/8000000", "trace one.probe.test 20"};
    if (std::string(profile).empty()) {
      // An empty name runs the quick profile but does not stop after the first probe.
      want.insert(want.end(), {"validate two", "tcp two.probe.test:8443",
                               "http https://two.probe.test/v1/health",
                               "probe-load p2 ping 10.2.2.2 2000000/8000000"});
    }
    // The run's own trace goes to the first target asking for one, by its
    // address or host name; this probe has neither, so the record says why.
    want.push_back("trace  20");
    EXPECT_EQ(probe_calls, want) << profile;
    const auto& r = res.Report;
    ASSERT_FALSE(r.RegionalProbes.empty());
    const auto& p = r.RegionalProbes[0];
    EXPECT_EQ(p.TargetID, "p1");
    EXPECT_EQ(p.ProbeID, "one");
    EXPECT_EQ(p.Region, "ZA-GP");
    EXPECT_EQ(p.Country, "ZA");
    EXPECT_EQ(p.TCP.TargetID, "p1");
    EXPECT_EQ(p.HTTP.TargetID, "p1");
    EXPECT_EQ(p.Traceroute.TargetID, "p1");
    EXPECT_EQ(p.Latency.State, "IDLE");
    EXPECT_EQ(p.TotalBytes, 4000000);
    EXPECT_EQ(p.Error, "");
    EXPECT_TRUE(r.Throughput == p.Throughput);
    EXPECT_TRUE(r.Baseline == p.Latency);
    EXPECT_EQ(r.Throughput.Download.SustainedMedianMbps, 90);
    // Six phase events, the end ones marked complete.
    std::vector<std::string> progress;
    for (const auto& e : events_) {
      if (e.Type == kStageProgress && e.TargetID == "p1")
        progress.push_back(e.Stage + ": " + e.Message);
    }
    std::vector<std::string> want_progress = {
        "IDLE_LATENCY: Measuring idle latency",
        "IDLE_LATENCY: Idle latency measured",
        "DOWNLOAD_LOADED_LATENCY: Download test and loaded latency",
        "DOWNLOAD_LOADED_LATENCY: Download test and loaded latency complete",
        "UPLOAD_LOADED_LATENCY: Upload test and loaded latency",
        "UPLOAD_LOADED_LATENCY: Upload test and loaded latency complete"};
    EXPECT_EQ(progress, want_progress);
  }
}

TEST_F(StagesTest, FullProfileMeasuresEveryProbeAndTheFirstTrustedLeads) {
  fake_.untrusted = {"one"};
  Options o;
  o.Profile = "full";
  auto res = RunWith(kProbes, o);
  ASSERT_FALSE(res.Err);
  const auto& r = res.Report;
  ASSERT_EQ(r.RegionalProbes.size(), 2u);
  const auto& bad = r.RegionalProbes[0];
  EXPECT_FALSE(bad.Validation.Trusted);
  EXPECT_EQ(bad.Error, "probe region mismatch; missing capability: upload");
  EXPECT_EQ(bad.TCP.Target, "");  // untrusted: nothing measured
  EXPECT_EQ(bad.HTTP.URL, "");
  EXPECT_EQ(bad.Failures.TransferFailures, 0);
  EXPECT_TRUE(r.RegionalProbes[1].Validation.Trusted);
  EXPECT_TRUE(r.Throughput == r.RegionalProbes[1].Throughput);
  // A trusted probe exists, so no fallback load.
  for (const auto& c : fake_.calls) EXPECT_EQ(c.find("fallback-load"), std::string::npos) << c;
}

TEST_F(StagesTest, NoTrustedProbeLoadsTheDownloadTargetInstead) {
  fake_.untrusted = {"one", "two"};
  Options o;
  o.Profile = "full";
  o.ProbeID = "two";
  auto res = RunWith(kProbes, o);
  ASSERT_FALSE(res.Err);
  const auto& r = res.Report;
  ASSERT_EQ(r.RegionalProbes.size(), 1u);  // only the configured probe
  EXPECT_EQ(r.RegionalProbes[0].ProbeID, "two");
  EXPECT_EQ(std::count(fake_.calls.begin(), fake_.calls.end(),
                       "fallback-load dl ping files.test 5000000/50000000"),
            1);
  EXPECT_EQ(r.Throughput.Download.SustainedMedianMbps, 40);
  EXPECT_EQ(r.Baseline.Target, "files.test");
  EXPECT_EQ(events_[std::find_if(events_.begin(), events_.end(),
                                 [](const ProgressEvent& e) {
                                   return e.Type == kBytesTransferred &&
                                          e.Stage == kStageFallbackLoad;
                                 }) -
                    events_.begin()]
                .Bytes,
            4000000);
}

// A configured probe that cannot be used never stops the run: the public
// download target carries the load, and the report says why.
TEST_F(StagesTest, AnUnusableConfiguredProbeFallsBackAndSaysWhy) {
  const std::string disabled = R"({"targets": [
    {"id": "p1", "displayName": "Probe One", "group": "SOUTH_AFRICA", "enabled": false,
     "targetType": "CONTROLLED_PROBE", "probeId": "one", "baseUrl": "https://one.probe.test"},
    {"id": "dl", "displayName": "Public download", "group": "SOUTH_AFRICA", "enabled": true,
     "hostname": "files.test", "downloadUrl": "https://files.test/10M", "tests": {"download": true}}]})";
  const std::string no_download = R"({"targets": [
    {"id": "p1", "displayName": "Probe One", "group": "SOUTH_AFRICA", "enabled": true,
     "targetType": "CONTROLLED_PROBE", "probeId": "one", "baseUrl": "https://one.probe.test"}]})";
  struct Case {
    const char* why;
    std::string targets;
    std::string probe;
    std::set<std::string> untrusted;
    size_t results;  // probe results recorded
    bool fallback;
    std::string note;
  };
  const std::string used =
      "; speed and latency under load were measured against Public download instead.";
  for (const auto& c : std::vector<Case>{
           {"disabled in the file",
            disabled,
            "one",
            {},
            0,
            true,
            "No controlled probe was used: the configured probe \"one\" is disabled in the "
            "targets file stages.json" +
                used},
           {"not in the file",
            disabled,
            "za-jhb-01",
            {},
            0,
            true,
            "No controlled probe was used: the configured probe \"za-jhb-01\" is not in the "
            "targets file stages.json" +
                used},
           {"none configured, none enabled",
            disabled,
            "",
            {},
            0,
            true,
            "No controlled probe was used: the targets file stages.json lists no enabled "
            "controlled probe" +
                used},
           {"not trusted",
            kProbes,
            "one",
            {"one"},
            1,
            true,
            "No controlled probe was used: Probe One did not pass validation (probe region "
            "mismatch; missing capability: upload)" +
                used},
           {"not trusted, nothing to load instead",
            no_download,
            "one",
            {"one"},
            1,
            false,
            "No controlled probe was used: Probe One did not pass validation (probe region "
            "mismatch; missing capability: upload); no download target is listed either, so "
            "speed was not measured."},
           {"trusted", kProbes, "one", {}, 1, false, ""},
       }) {
    SCOPED_TRACE(c.why);
    fake_.untrusted = c.untrusted;
    events_.clear();
    Options o;
    o.ProbeID = c.probe;
    auto res = RunWith(c.targets, o);
    ASSERT_FALSE(res.Err) << res.Err.message();
    EXPECT_EQ(res.Path, "stages-report.json");
    EXPECT_EQ(res.Report.CompletionStatus, "COMPLETE");
    EXPECT_EQ(res.Report.RegionalProbes.size(), c.results);
    EXPECT_EQ(res.Report.ProbeNote, c.note);
    bool loaded = std::any_of(fake_.calls.begin(), fake_.calls.end(), [](const std::string& call) {
      return call.rfind("fallback-load", 0) == 0;
    });
    EXPECT_EQ(loaded, c.fallback);
    EXPECT_EQ(Trace().back(), "TEST_COMPLETED  9/9");
  }
}

TEST_F(StagesTest, EchoesThatAreNotPermittedMakeICMPUnavailableNotLost) {
  fake_.network.Gateway = "192.168.77.1";
  fake_.network.DNSServers = {"192.168.77.1"};
  fake_.icmp_refused = "ICMP initialization failed: ping is not permitted for this user";
  auto res = RunWith(R"({"targets": [
    {"id": "dns", "displayName": "Resolver", "group": "SOUTH_AFRICA", "enabled": true,
     "ip": "10.1.1.1", "tcpPort": 53, "tests": {"dns": true, "tcp": true}},
    {"id": "dl", "displayName": "Public download", "group": "SOUTH_AFRICA", "enabled": true,
     "hostname": "files.test", "downloadUrl": "https://files.test/10M", "tests": {"download": true}}]})");
  ASSERT_FALSE(res.Err);
  const auto& r = res.Report;
  EXPECT_EQ(r.PingStats.Sent, 0);
  EXPECT_EQ(r.PingStats.LossPercent, 0);
  EXPECT_EQ(r.PingStats.NotMeasured, fake_.icmp_refused);
  EXPECT_EQ(r.LoadedLatency.Idle.Statistics.NotMeasured, fake_.icmp_refused);
  EXPECT_EQ(r.UnavailableCapabilities, std::vector<std::string>{"ICMP"});
  EXPECT_EQ(std::count(r.AvailableCapabilities.begin(), r.AvailableCapabilities.end(), "ICMP"), 0);
  ASSERT_EQ(r.UnavailableReasons.size(), 1u);
  EXPECT_EQ(r.UnavailableReasons[0].Capability, "ICMP");
  EXPECT_EQ(r.UnavailableReasons[0].Reason, fake_.icmp_refused);
  EXPECT_EQ(r.UnavailableReasons[0].Remedy, ping::NotPermittedRemedy());
  std::vector<std::string> codes;
  for (const auto& d : r.Diagnoses) codes.push_back(d.Code);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), "ICMP_NOT_PERMITTED");
  for (const char* wrong : {"GATEWAY_UNREACHABLE", "LOCAL_NETWORK_PROBLEM", "LOCAL_NETWORK_HEALTHY",
                            "GATEWAY_ECHO_BLOCKED", "EXTERNAL_PACKET_LOSS"}) {
    EXPECT_EQ(std::count(codes.begin(), codes.end(), wrong), 0) << wrong;
  }
  EXPECT_EQ(r.HealthScores.LocalNetwork, 100);
  EXPECT_EQ(r.HealthScores.StabilityStatus, "MEASUREMENT_UNAVAILABLE");

  // A run whose echoes could be sent says nothing of the kind.
  fake_.icmp_refused.clear();
  auto ok = RunWith(R"({"targets": []})");
  EXPECT_TRUE(ok.Report.UnavailableCapabilities.empty());
  EXPECT_TRUE(ok.Report.UnavailableReasons.empty());
  EXPECT_EQ(ok.Report.AvailableCapabilities.front(), "ICMP");
}

TEST_F(StagesTest, WithoutNamesOnlyAddressesAreMeasured) {
  fake_.network.Gateway = "192.168.77.1";
  const std::string timeout = "read udp 10.1.1.1:53: i/o timeout";
  fake_.fail = {{"dns system", "lookup www.example.com: i/o timeout"},
                {"dns 10.1.1.1:53", timeout},
                {"tcp 10.1.1.1:443", "dial tcp 10.1.1.1:443: i/o timeout"}};
  auto res = RunWith(R"({"targets": [
    {"id": "dns1", "displayName": "Resolver One", "group": "PUBLIC_SERVICE", "enabled": true,
     "ip": "10.1.1.1", "tcpPort": 443, "tests": {"dns": true, "tcp": true, "traceroute": true}},
    {"id": "web", "displayName": "Web", "group": "SOUTH_AFRICA", "enabled": true, "hostname": "www.site.test",
     "tcpPort": 443, "httpsUrl": "https://www.site.test/", "tests": {"tcp": true, "https": true}},
    {"id": "p1", "displayName": "Probe One", "group": "SOUTH_AFRICA", "enabled": true, "targetType": "CONTROLLED_PROBE",
     "probeId": "one", "baseUrl": "https://one.probe.test"},
    {"id": "dl", "displayName": "Public download", "group": "SOUTH_AFRICA", "enabled": true, "ip": "10.3.3.3",
     "downloadUrl": "https://10.3.3.3/10M", "tcpPort": 443, "tests": {"tcp": true, "download": true}}]})");
  ASSERT_FALSE(res.Err) << res.Err.message();
  // A resolver silent twice is not asked a third time; nothing that needs a
  // name is tried; addresses still are.
  std::vector<std::string> calls(fake_.calls.begin() + 2, fake_.calls.end());
  std::vector<std::string> want = {std::string("dns system ") + kBenchmarkName + " 3s",
                                   std::string("dns system ") + kBenchmarkName + " 3s",
                                   std::string("dns 10.1.1.1:53 ") + kBenchmarkName + " 3s",
                                   std::string("dns 10.1.1.1:53 ") + kBenchmarkName + " 3s",
                                   "ping 10.1.1.1 2 1s",
                                   "tcp 10.1.1.1:53",
                                   "tcp 10.1.1.1:443",
                                   "tcp 10.3.3.3:443",
                                   "fallback-load dl ping 10.3.3.3 2000000/8000000",
                                   "trace 10.1.1.1 20"};
  EXPECT_EQ(calls, want);
  const auto& r = res.Report;
  const std::string skipped = "not attempted: the system resolver answered no lookup in this run";
  ASSERT_EQ(r.TCPMeasurements.size(), 3u);
  EXPECT_EQ(r.TCPMeasurements[1].Target, "www.site.test:443");
  EXPECT_EQ(r.TCPMeasurements[1].Error, skipped);
  ASSERT_EQ(r.HTTPMeasurements.size(), 1u);
  EXPECT_EQ(r.HTTPMeasurements[0].Error, skipped);
  EXPECT_EQ(r.HTTPMeasurements[0].TargetID, "web");
  ASSERT_EQ(r.RegionalProbes.size(), 1u);
  EXPECT_FALSE(r.RegionalProbes[0].Validation.Trusted);
  EXPECT_EQ(r.RegionalProbes[0].Error, skipped);
  EXPECT_EQ(r.Diagnoses.front().Code, "DNS_FAILURE");

  // On a link that loses echoes, silent resolvers prove nothing: every
  // query is made and names are still tried.
  fake_.lost_echoes = 3;
  res = RunWith(R"({"targets": [
    {"id": "web", "displayName": "Web", "group": "SOUTH_AFRICA", "enabled": true, "hostname": "www.site.test",
     "tcpPort": 443, "httpsUrl": "https://www.site.test/", "tests": {"tcp": true, "https": true}}]})");
  EXPECT_EQ(std::count(fake_.calls.begin(), fake_.calls.end(),
                       std::string("dns system ") + kBenchmarkName + " 3s"),
            3);
  EXPECT_EQ(std::count(fake_.calls.begin(), fake_.calls.end(), "tcp www.site.test:443"), 1);
  EXPECT_EQ(res.Report.HTTPMeasurements.at(0).Error, "");
  EXPECT_NE(res.Report.Diagnoses.front().Code, "DNS_FAILURE");
  fake_.lost_echoes = 0;

  // A probe or download target that refused its connect is not checked
  // or loaded.
  fake_.fail = {{"tcp 10.3.3.3:443", "dial tcp 10.3.3.3:443: connection refused"},
                {"tcp 10.4.4.4:8443", "dial tcp 10.4.4.4:8443: i/o timeout"}};
  res = RunWith(R"({"targets": [
    {"id": "p1", "displayName": "Probe One", "group": "SOUTH_AFRICA", "enabled": true, "targetType": "CONTROLLED_PROBE",
     "probeId": "one", "ip": "10.4.4.4", "tcpPort": 8443, "baseUrl": "http://10.4.4.4:8443", "tests": {"tcp": true}},
    {"id": "dl", "displayName": "Public download", "group": "SOUTH_AFRICA", "enabled": true, "ip": "10.3.3.3",
     "downloadUrl": "https://10.3.3.3/10M", "tcpPort": 443, "tests": {"tcp": true, "download": true}}]})");
  for (const char* never : {"validate", "fallback-load"}) {
    EXPECT_EQ(std::count_if(fake_.calls.begin(), fake_.calls.end(),
                            [&](const std::string& c) { return c.rfind(never, 0) == 0; }),
              0)
        << never;
  }
  ASSERT_EQ(res.Report.RegionalProbes.size(), 1u);
  EXPECT_EQ(res.Report.RegionalProbes[0].Error,
            "not attempted: 10.4.4.4:8443 did not accept a connection earlier in this run (dial "
            "tcp 10.4.4.4:8443: i/o timeout)");
  ASSERT_EQ(res.Report.Throughput.DownloadRuns.size(), 1u);
  EXPECT_EQ(res.Report.Throughput.DownloadRuns[0].Error,
            "not attempted: 10.3.3.3:443 did not accept a connection earlier in this run (dial tcp "
            "10.3.3.3:443: connection refused)");
}

// The run's own decisions (a resolver given up as silent, a certificate
// read again) follow the recorded kind; the text decides only when a
// measurement recorded none.
TEST_F(StagesTest, SilenceAndCertificateFailuresAreKnownByTheirKind) {
  fake_.fail = {
      {"dns 10.1.1.1:53", "read udp 10.1.1.1:53: no reply"},
      {"dns 10.2.2.2:53", "read udp 10.2.2.2:53: server answered REFUSED (i/o timeout earlier)"},
      {"http https://a.test/", "GET https://a.test/: handshake failed"},
      {"http https://tls.test/", "GET https://tls.test/: tls: connection reset by peer"}};
  fake_.kinds = {{"dns 10.1.1.1:53", "TIMED_OUT"},
                 {"dns 10.2.2.2:53", "REFUSED"},
                 {"http https://a.test/", "TLS"},
                 {"http https://tls.test/", "IO"}};
  auto res = RunWith(R"({"targets": [
    {"id": "r1", "displayName": "R1", "group": "PUBLIC_SERVICE", "enabled": true, "ip": "10.1.1.1",
     "tests": {"dns": true}},
    {"id": "r2", "displayName": "R2", "group": "PUBLIC_SERVICE", "enabled": true, "ip": "10.2.2.2",
     "tests": {"dns": true}},
    {"id": "a", "displayName": "A", "group": "SOUTH_AFRICA", "enabled": true, "hostname": "a.test",
     "httpsUrl": "https://a.test/", "tests": {"https": true}},
    {"id": "t", "displayName": "T", "group": "SOUTH_AFRICA", "enabled": true, "hostname": "tls.test",
     "httpsUrl": "https://tls.test/", "tests": {"https": true}}]})");
  ASSERT_FALSE(res.Err) << res.Err.message();
  auto count = [&](const std::string& call) {
    return std::count(fake_.calls.begin(), fake_.calls.end(), call);
  };
  EXPECT_EQ(count(std::string("dns 10.1.1.1:53 ") + kBenchmarkName + " 3s"), 2);
  EXPECT_EQ(count(std::string("dns 10.2.2.2:53 ") + kBenchmarkName + " 3s"), 3);
  EXPECT_EQ(count("certificate https://a.test/"), 1);
  EXPECT_EQ(count("certificate https://tls.test/"), 0);
  EXPECT_EQ(res.Report.HTTPMeasurements.at(0).ErrorKind, "TLS");
}

// What became of each target and stage reaches its closing event: what was
// skipped is "not attempted" with the run's reason, what was tried and got
// nowhere "failed", and only the rest "complete".
TEST_F(StagesTest, TargetsAndStagesThatDidNotMeasureSaySoInTheirClosingEvents) {
  const std::string skipped = "the system resolver answered no lookup in this run";
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string targets;
    // "TYPE STAGE TARGET_ID" -> "OUTCOME|message"; other events unchecked.
    std::map<std::string, std::string> want;
  };
  std::vector<Case> cases = {
      {"names stop resolving",
       [&] {
         fake_.network.Gateway = "192.168.77.1";
         fake_.fail = {{"dns system", "lookup www.example.com: i/o timeout."},
                       {"dns 10.1.1.1:53", "read udp 10.1.1.1:53: i/o timeout"},
                       {"tcp 10.1.1.1:443", "dial tcp 10.1.1.1:443: connection refused"}};
       },
       R"({"targets": [
    {"id": "dns1", "displayName": "Resolver One", "group": "PUBLIC_SERVICE", "enabled": true,
     "ip": "10.1.1.1", "tcpPort": 443, "tests": {"dns": true, "tcp": true}},
    {"id": "web", "displayName": "www.site.test", "group": "SOUTH_AFRICA", "enabled": true,
     "hostname": "www.site.test", "tcpPort": 443, "httpsUrl": "https://www.site.test/",
     "tests": {"tcp": true, "https": true}},
    {"id": "addr", "displayName": "By address", "group": "SOUTH_AFRICA", "enabled": true,
     "ip": "10.5.5.5", "tcpPort": 443, "tests": {"tcp": true}},
    {"id": "p1", "displayName": "Probe One", "group": "SOUTH_AFRICA", "enabled": true,
     "targetType": "CONTROLLED_PROBE", "probeId": "one", "baseUrl": "https://one.probe.test"},
    {"id": "dl", "displayName": "Public download", "group": "SOUTH_AFRICA", "enabled": true,
     "hostname": "files.test", "downloadUrl": "https://files.test/10M", "tests": {"download": true}},
    {"id": "tr", "displayName": "Trace", "group": "SOUTH_AFRICA", "enabled": true,
     "hostname": "trace.test", "tests": {"traceroute": true}}]})",
       {{"TARGET_COMPLETED PUBLIC_SERVICES dns1",
         "FAILED|Resolver One failed: dial tcp 10.1.1.1:443: connection refused"},
        {"TARGET_COMPLETED PUBLIC_SERVICES web",
         "NOT_ATTEMPTED|www.site.test not attempted: " + skipped},
        {"TARGET_COMPLETED PUBLIC_SERVICES addr", "|By address complete"},
        {"STAGE_COMPLETED GATEWAY ", "|Gateway test complete"},
        {"STAGE_COMPLETED DNS ", "FAILED|DNS test failed: lookup www.example.com: i/o timeout"},
        {"STAGE_COMPLETED PUBLIC_SERVICES ", "|Public services test complete"},
        {"STAGE_COMPLETED PROBE ",
         "NOT_ATTEMPTED|Controlled probe check not attempted: " + skipped},
        {"STAGE_COMPLETED FALLBACK_LOAD ",
         "NOT_ATTEMPTED|Loaded latency test not attempted: " + skipped},
        // The trace by name is skipped; the one to a resolver's address is made.
        {"STAGE_COMPLETED TRACEROUTE ", "|Traceroute complete"},
        {"STAGE_COMPLETED SAVE ", "|Report saved"}}},
      {"no router found, a probe that answers nothing, a trace that fails",
       [&] {
         fake_.network.Gateway = "";
         fake_.fail = {{"tcp one.probe.test:443", "dial tcp one.probe.test:443: i/o timeout"},
                       {"http https://one.probe.test/v1/health", "GET: context deadline exceeded"},
                       {"trace one.probe.test", "traceroute: no route to host"},
                       {"trace 10.1.1.1", "traceroute: no route to host"}};
       },
       R"({"targets": [
    {"id": "dns1", "displayName": "Resolver One", "group": "PUBLIC_SERVICE", "enabled": true,
     "ip": "10.1.1.1", "tests": {"traceroute": true}},
    {"id": "p1", "displayName": "Probe One", "group": "SOUTH_AFRICA", "enabled": true,
     "targetType": "CONTROLLED_PROBE", "probeId": "one", "expectedHostname": "one.probe.test",
     "baseUrl": "https://one.probe.test"}]})",
       {{"STAGE_COMPLETED GATEWAY ",
         "NOT_ATTEMPTED|Gateway test not attempted: no router was found"},
        {"TARGET_COMPLETED PROBE p1",
         "FAILED|Probe One failed: dial tcp one.probe.test:443: i/o timeout"},
        {"STAGE_COMPLETED PROBE ", "|Controlled probe check complete"},
        {"STAGE_COMPLETED TRACEROUTE ", "FAILED|Traceroute failed: traceroute: no route to host"}}},
      {"echoes not permitted, no probe enabled, nothing to load or trace",
       [&] {
         fake_.network.Gateway = "192.168.77.1";
         fake_.icmp_refused = "ping is not permitted for this user";
       },
       R"({"targets": []})",
       {{"STAGE_COMPLETED GATEWAY ",
         "NOT_ATTEMPTED|Gateway test not attempted: ping is not permitted for this user"},
        {"STAGE_COMPLETED PROBE ",
         "NOT_ATTEMPTED|Controlled probe check not attempted: the targets file enables no "
         "controlled probe"},
        {"STAGE_COMPLETED FALLBACK_LOAD ",
         "NOT_ATTEMPTED|Loaded latency test not attempted: the targets file lists no download "
         "target"},
        {"STAGE_COMPLETED TRACEROUTE ",
         "NOT_ATTEMPTED|Traceroute not attempted: no target asks for a traceroute"}}},
      {"a router that answers no echo",
       [&] {
         fake_.network.Gateway = "192.168.77.1";
         fake_.lost_echoes = 10;
       },
       R"({"targets": []})",
       {{"STAGE_COMPLETED GATEWAY ",
         "FAILED|Gateway test failed: the router answered no echo request"},
        {"STAGE_COMPLETED DNS ", "|DNS test complete"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.fail.clear();
    fake_.icmp_refused.clear();
    fake_.lost_echoes = 0;
    c.setup();
    events_.clear();
    ASSERT_FALSE(RunWith(c.targets).Err);
    std::map<std::string, std::string> got;
    for (const auto& e : events_) {
      std::string key = e.Type + " " + e.Stage + " " + e.TargetID;
      if (c.want.count(key)) got[key] = e.Outcome + "|" + e.Message;
    }
    EXPECT_EQ(got, c.want);
  }

  // The outcome reaches the page as "outcome", and only when there is one.
  ProgressEvent e;
  e.Type = kTargetCompleted;
  EXPECT_EQ(base::json::Marshal(e, 0).find("outcome"), std::string::npos);
  e.Outcome = kOutcomeNotAttempted;
  EXPECT_NE(base::json::Marshal(e, 0).find(R"("outcome":"NOT_ATTEMPTED")"), std::string::npos);
}

TEST_F(StagesTest, ARejectedCertificateIsReadForItsIdentity) {
  fake_.fail = {
      {"http https://a.test/", "GET https://a.test/: tls: certificate verification failed: x"},
      {"http https://b.test/", "GET https://b.test/: connect: connection refused"}};
  auto res = RunWith(R"({"targets": [
    {"id": "a", "displayName": "A", "group": "SOUTH_AFRICA", "enabled": true, "hostname": "a.test",
     "httpsUrl": "https://a.test/", "tests": {"https": true}},
    {"id": "b", "displayName": "B", "group": "SOUTH_AFRICA", "enabled": true, "hostname": "b.test",
     "httpsUrl": "https://b.test/", "tests": {"https": true}},
    {"id": "c", "displayName": "C", "group": "SOUTH_AFRICA", "enabled": true, "hostname": "c.test",
     "httpsUrl": "https://c.test/", "tests": {"https": true}}]})");
  EXPECT_EQ(std::count(fake_.calls.begin(), fake_.calls.end(), "certificate https://a.test/"), 1);
  EXPECT_EQ(std::count_if(fake_.calls.begin(), fake_.calls.end(),
                          [](const std::string& c) { return c.rfind("certificate", 0) == 0; }),
            1);
  const auto& web = res.Report.HTTPMeasurements;
  ASSERT_EQ(web.size(), 3u);
  EXPECT_EQ(web[0].PeerCertificateSHA256, "ab12");
  EXPECT_EQ(web[0].PeerCertificateNames, std::vector<std::string>{"portal.invalid"});
  EXPECT_EQ(web[1].PeerCertificateSHA256, "");
}

}  // namespace
}  // namespace kestrovan::service
