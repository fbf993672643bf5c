/*
 * Checks the counts Regional draws from one probe result by comparing whole summaries, so a count
 * that should have stayed zero is checked too. The first test mixes several kinds of failure in
 * one result; the table then takes the rules one at a time, each row filling a fresh result
 * through its setup function. Echo and Transfer build the samples and runs.
 */
#include "measurevalidate/measurevalidate.h"

#include <gtest/gtest.h>

#include "throughput/throughput.h"

namespace kestrovan::measurevalidate {
namespace {

// A failed echo gets no ErrorKind, so Regional counts it as sent and lost, unlike one that was not
// permitted.
model::PingSample Echo(bool ok) {
  model::PingSample p;
  p.Success = ok;
  if (!ok) p.Error = "request timed out";
  return p;
}

model::ThroughputRun Transfer(bool valid, const std::string& error = "") {
  model::ThroughputRun r;
  r.Valid = valid;
  r.Error = error;
  return r;
}

TEST(RegionalTest, CountsEveryKindOfFailure) {
  model::RegionalProbeResult r;
  for (int i = 0; i < 10; ++i) r.Latency.Samples.push_back(Echo(i != 3 && i != 7));
  r.Validation.Trusted = false;
  // "Health:" matches its prefix in any letter case and the region warning matches none, so the
  // validation gives one HTTP failure and the HTTP error below gives the second.
  r.Validation.Warnings = {"Health: HTTP 500", "probe region mismatch"};
  r.HTTP.Error = "GET https://probe/v1/health: timeout";
  r.Throughput.DownloadRuns = {Transfer(true), Transfer(true)};
  r.Throughput.UploadRuns = {
      Transfer(true), Transfer(false, "upload byte mismatch: intended 5, sent 5, confirmed 4")};

  model::FailureSummary want;
  want.ICMPSent = 10;
  want.ICMPTimeouts = 2;
  want.ICMPLossPercent = 20;
  want.ProbeHTTPFailures = 2;
  want.TCPFailures = 0;
  want.TransportFailures = 2;
  want.TransferFailures = 1;
  EXPECT_EQ(Regional(r), want);
}

TEST(RegionalTest, Rules) {
  struct Case {
    const char* name;
    std::function<void(model::RegionalProbeResult&)> setup;
    model::FailureSummary want;
  };
  // The expected values stand in field order: echoes sent, timeouts, loss percent, then probe
  // HTTP, TCP, transport and transfer failures.
  Case cases[] = {
      {"nothing measured", [](auto&) {}, {}},
      {"no samples: the phase statistics count",
       [](auto& r) {
         r.Latency.Statistics.Sent = 4;
         r.Latency.Statistics.Lost = 1;
       },
       {4, 1, 25, 0, 0, 0, 0}},
      {"echoes that were not permitted are neither sent nor lost",
       [](auto& r) {
         // With this sample the list is not empty, so the statistics are not consulted; the sent
         // count stays 0 and the loss division is skipped.
         model::PingSample refused;
         refused.Error = "ICMP initialization failed: ping is not permitted for this user";
         refused.ErrorKind = model::kErrorNotPermitted;
         r.Latency.Samples = {refused};
       },
       {}},
      {"samples win over statistics",
       [](auto& r) {
         r.Latency.Samples = {Echo(true), Echo(false)};
         r.Latency.Statistics.Sent = 99;
         r.Latency.Statistics.Lost = 99;
       },
       {2, 1, 50, 0, 0, 0, 0}},
      {"a trusted validation's warnings are not counted",
       [](auto& r) {
         r.Validation.Trusted = true;
         r.Validation.Warnings = {"health: stale"};
       },
       {}},
      {"protocol warnings in any letter case, others ignored",
       [](auto& r) {
         // Three of these count. "health API version mismatch" has no colon after its first word,
         // and "metadata:" departs from "meta:" at its fifth character.
         r.Validation.Warnings = {"META: HTTP 404", "capabilities: x",
                                  "health API version mismatch", "metadata: not a prefix match",
                                  "health:"};
       },
       {0, 0, 0, 3, 0, 3, 0}},
      {"a failed TCP connect",
       [](auto& r) { r.TCP.Error = "connect: connection refused"; },
       {0, 0, 0, 0, 1, 1, 0}},
      {"a valid run that carries an error still counts",
       [](auto& r) {
         r.Throughput.DownloadRuns = {Transfer(true, "late"), Transfer(false), Transfer(true)};
       },
       {0, 0, 0, 0, 0, 0, 2}},
      // A slow line cannot spend its budget within a phase: the run the
      // phase's end cut off is no failure, one that failed on its own is.
      {"runs cut off by their phase's end are not failures",
       [](auto& r) {
         r.Throughput.DownloadRuns = {Transfer(true),
                                      Transfer(false, throughput::kPhaseEndedError)};
         r.Throughput.UploadRuns = {
             Transfer(false, throughput::kPhaseEndedError),
             Transfer(false, "GET x: timeout: operation timed out"),
             Transfer(false, "truncated download: expected 5 bytes, received 4")};
       },
       {0, 0, 0, 0, 0, 0, 2}},
  };
  for (const auto& tc : cases) {
    model::RegionalProbeResult r;
    // Set before the row's setup, because warnings count only for an untrusted validation; a row
    // can still set it to true.
    r.Validation.Trusted = false;
    tc.setup(r);
    EXPECT_EQ(Regional(r), tc.want) << tc.name;
  }
}

}  // namespace
}  // namespace kestrovan::measurevalidate
