/*
 * Checks how a run's options are put together from settings and request. Each table case calls
 * RunOptions and compares one line of text holding the resulting fields, so a mismatch shows the
 * whole outcome at once. The preflight is not part of that line and has a test of its own. Nothing
 * here starts a run or reads a settings file.
 */
#include "app/options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"

namespace kestrovan::app {
namespace {

// The options' fields that settings or input decide, in one line.
std::string Describe(const service::Options& o) {
  // A field added to the options is not covered until it appears in this line and in the expected
  // texts.
  const auto& t = o.ContaminationThresholds;
  return base::Format(
      "profile=%s website=%s probe=%s targets=%s output=%s folder=%s timeout=%s caps=%d/%d "
      "expected=%v/%v mode=%s thresholds=%v/%v/%v/%v",
      o.Profile, o.Website, o.ProbeID, o.TargetsFile, o.OutputPath, o.ReportFolder,
      base::DurationString(o.Timeout), o.QuickMaxBytes, o.FullMaxBytes, o.ExpectedDownloadMbps,
      o.ExpectedUploadMbps, o.ExpectedSpeedMode, t.PossibleReceiveMbps, t.PossibleTransmitMbps,
      t.ContaminatedReceiveMbps, t.ContaminatedTransmitMbps);
}

TEST(RunOptionsTest, SettingsAndRequestMakeTheOptions) {
  // Gives the report folder "/cfg/reports", while RunOptions is passed "/default/reports". The
  // folder in the result therefore shows which of the two was used.
  const desktop::Settings defaults = desktop::DefaultSettings("/cfg");
  desktop::Settings speeds = defaults;
  speeds.DefaultProfile = "full";
  speeds.ReportFolder = "/data/reports";
  speeds.ExpectedDownloadMbps = 100;
  speeds.ExpectedUploadMbps = 20;
  speeds.ExpectedSpeedMode = "fixed";
  desktop::Settings no_folder = defaults;
  // Empties the stored folder, so this is the one case that should end in "/default/reports".
  no_folder.ReportFolder = "";
  no_folder.DefaultProfile = "turbo";  // edited by hand; loads unchecked

  // No case changes the caps or the thresholds, so their expected text is written once.
  const std::string fixed = "caps=8000000/50000000 ";
  const std::string fixed_thresholds = " thresholds=10/5/50/20";
  struct Case {
    const char* name;
    desktop::Settings settings;
    RunInput input;
    std::string want;
  };
  // Starts from an empty request and lets each case set only the fields it is about.
  auto input = [](auto change) {
    RunInput in;
    change(in);
    return in;
  };
  std::vector<Case> cases = {
      {"the window with default settings", defaults,
       input([](RunInput& in) { in.TargetsFile = "/opt/targets.json"; }),
       "profile=quick website= probe=za-jhb-01 targets=/opt/targets.json output= "
       "folder=/cfg/reports timeout=0s " +
           fixed + "expected=0/0 mode=unknown" + fixed_thresholds},
      {"stored speeds, mode, folder and profile when nothing is asked", speeds, RunInput{},
       "profile=full website= probe=za-jhb-01 targets= output= folder=/data/reports timeout=0s " +
           fixed + "expected=100/20 mode=fixed" + fixed_thresholds},
      {"the command line's flags win; no probe named measures every one", speeds,
       input([](RunInput& in) {
         in.Profile = "quick";
         // Present but empty, unlike a field left unset: the expected probe is empty and not the
         // stored "za-jhb-01".
         in.ProbeID = "";
         // With an output file named, the expected folder is empty although the settings hold
         // "/data/reports".
         in.OutputPath = "one.json";
         in.Timeout = base::Milliseconds(500);
       }),
       "profile=quick website= probe= targets= output=one.json folder= timeout=500ms " + fixed +
           "expected=100/20 mode=fixed" + fixed_thresholds},
      {"a named probe", defaults, input([](RunInput& in) { in.ProbeID = "us-nyc-09"; }),
       "profile=quick website= probe=us-nyc-09 targets= output= folder=/cfg/reports timeout=0s " +
           fixed + "expected=0/0 mode=unknown" + fixed_thresholds},
      {"without a website only exactly full is full", speeds,
       input([](RunInput& in) { in.Profile = "FULL"; }),
       "profile=quick website= probe=za-jhb-01 targets= output= folder=/data/reports timeout=0s " +
           fixed + "expected=100/20 mode=fixed" + fixed_thresholds},
      {"a website keeps the profile as asked", defaults, input([](RunInput& in) {
         // The same spelling as in the case without a website, where it turns into "quick"; here
         // it has to come through unchanged.
         in.Profile = "FULL";
         in.Website = "https://site.test";
       }),
       "profile=FULL website=https://site.test probe=za-jhb-01 targets= output= "
       "folder=/cfg/reports timeout=0s " +
           fixed + "expected=0/0 mode=unknown" + fixed_thresholds},
      {"a website without a profile takes the stored one", speeds,
       input([](RunInput& in) { in.Website = "https://site.test"; }),
       "profile=full website=https://site.test probe=za-jhb-01 targets= output= "
       "folder=/data/reports timeout=0s " +
           fixed + "expected=100/20 mode=fixed" + fixed_thresholds},
      {"a stored profile that is neither, and no stored folder", no_folder,
       input([](RunInput& in) { in.Website = "https://site.test"; }),
       "profile=quick website=https://site.test probe=za-jhb-01 targets= output= "
       "folder=/default/reports timeout=0s " +
           fixed + "expected=0/0 mode=unknown" + fixed_thresholds},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, since all cases share the one comparison below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(RunOptions(c.settings, "/default/reports", c.input)), c.want);
  }
}

// Follows one recognisable value, the gateway address, from the request to the options.
TEST(RunOptionsTest, ThePreflightIsHandedOn) {
  RunInput in;
  in.Preflight = service::PreflightResult{};
  in.Preflight->Network.Gateway = "192.168.1.1";
  service::Options o = RunOptions(desktop::DefaultSettings("/cfg"), "/cfg/reports", in);
  // Ends the test if the preflight is absent, because the next line dereferences it.
  ASSERT_TRUE(o.Preflight);
  EXPECT_EQ(o.Preflight->Network.Gateway, "192.168.1.1");
  // The opposite case: an empty request must not produce a preflight, or a run would take it for a
  // finished discovery.
  EXPECT_FALSE(RunOptions(desktop::DefaultSettings("/cfg"), "/cfg/reports", {}).Preflight);
}

}  // namespace
}  // namespace kestrovan::app
