// Writes N reports shaped like full-profile runs against three probes
// (100-200 KB each) into a folder, for the report-listing benchmark.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "base/format.h"
#include "model/model.h"
#include "service/runner.h"

using namespace kestrovan;

namespace {

// The fixed seed makes a rebuilt set of reports repeat the same values under the same standard
// library. Adding, removing or reordering a call to U shifts every value drawn after it.
std::mt19937_64 rng(42);
double U(double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}

base::Time T(int64_t sec, int64_t ms) {
  return base::Time::FromUnix(sec, 0, 7200).Add(base::Milliseconds(ms));
}

// Builds one ping series of n samples, 200 ms apart from start, around a base latency. The target
// fields are fixed, so callers vary only state, time, count and base.
model::LatencyPhase Phase(const char* state, int64_t start, int n, double base_ms) {
  model::LatencyPhase p;
  p.State = state;
  p.TargetID = "za-jhb-01";
  p.Target = "za-jhb-01.probe.kestrovan.test";
  p.StartedAt = T(start, 0);
  for (int i = 0; i < n; ++i) {
    model::PingSample s;
    s.Sequence = i + 1;
    s.StartedAt = T(start, i * 200);
    // About one sample in fifty fails. A failed one makes no duration draw, so the outcome here
    // also moves the random sequence for what follows.
    s.Success = U(0, 1) > 0.02;
    if (s.Success) {
      // Rounded to whole milliseconds, so the cast for Raw below loses nothing. A base of 20 gives
      // 20 to 28.
      s.DurationMS = std::round(base_ms + U(0, 8));
      s.TTL = 57;
      s.Raw = base::Format("Reply from 196.10.1.2: bytes=12 time=%dms TTL=57",
                           static_cast<int64_t>(s.DurationMS));
    } else {
      s.Error = "ICMP request failed or timed out: timeout";
    }
    s.Address = p.Target;
    p.Samples.push_back(s);
  }
  // The end lies one interval after the last sample: with n = 15 the last starts at 2800 ms and
  // the phase ends at 3000 ms.
  p.FinishedAt = T(start, n * 200);
  // Filled from n and base_ms, not computed from the samples above. For n = 15 the first four
  // values are 15, 14, 1 and 6.67.
  p.Statistics = {n,           n - 1, 1,   100.0 / n,   base_ms,    base_ms + 3, base_ms + 3.5,
                  base_ms + 8, 1.2,   2.1, base_ms + 7, base_ms + 8};
  return p;
}

model::ThroughputResult Throughput(int64_t start) {
  model::ThroughputResult t;
  for (int dir = 0; dir < 2; ++dir) {
    auto& runs = dir == 0 ? t.DownloadRuns : t.UploadRuns;
    for (int i = 0; i < 6; ++i) {
      model::ThroughputRun r;
      r.Direction = dir == 0 ? "DOWNLOAD" : "UPLOAD";
      r.TargetID = "za-jhb-01";
      r.URL = dir == 0 ? "https://za-jhb-01.probe.kestrovan.test/v1/download/5m"
                       : "https://za-jhb-01.probe.kestrovan.test/v1/upload";
      r.StartedAt = T(start, i * 1500);
      r.BytesTransferred = r.IntendedBytes = r.ActualBytesSent = r.PayloadSizeBytes = 5000000;
      r.DurationMS = U(700, 1500);
      // 5,000,000 bytes are 40,000,000 bits; bits per millisecond divided by 1000 are megabits per
      // second. A run of 1000 ms gives 40 Mbps, and the range drawn above gives about 27 to 57.
      r.Mbps = 40000000.0 / r.DurationMS / 1000;
      r.BitsPerSecond = r.Mbps * 1e6;
      r.StatusCode = 200;
      r.Valid = true;
      r.TransferDurationMS = r.CapacityDurationMS = r.DurationMS - 20;
      r.ConnectionReused = i > 0;
      r.NewConnection = i == 0;
      r.HTTPVersion = "HTTP/2.0";
      r.SingleStream = true;
      r.AdaptiveStepReason = i == 0 ? "CALIBRATION" : "ADAPTIVE_TWO_SECONDS";
      r.ConfiguredDataCapBytes = 50000000;
      // Each earlier run of this direction has used 5,000,000 bytes, so the value falls from
      // 50,000,000 at i = 0 to 25,000,000 at i = 5 and starts afresh for the other direction.
      r.DataCapRemainingBefore = 50000000 - i * 5000000;
      r.SampleClass = "CAPACITY";
      r.CapacityEligible = true;
      runs.push_back(r);
    }
  }
  t.Download.Runs = t.Upload.Runs = 6;
  // Drawn on their own, not taken from the runs' Mbps.
  t.Download.SustainedMedianMbps = U(20, 90);
  t.Upload.SustainedMedianMbps = U(5, 20);
  t.TotalBytes = 90000000;
  return t;
}

model::TraceResult Trace(const std::string& target) {
  model::TraceResult tr;
  tr.Target = target;
  for (int h = 1; h <= 12; ++h) {
    model::TraceHop hop;
    hop.Hop = h;
    hop.IP = base::Format("10.%d.0.1", h);
    hop.Addresses = {hop.IP};
    hop.Hostname = base::Format("hop%d.isp.kestrovan.test", h);
    for (int k = 0; k < 3; ++k) {
      // Latency grows with distance: hop 5 draws three values between 10 and 13 ms. The raw line
      // below prints only the base, 10.
      double ms = h * 2 + U(0, 3);
      hop.LatenciesMS.push_back(ms);
      hop.Probes.push_back({ms, true, false});
    }
    hop.Raw = base::Format("%d    %d ms    %d ms    %d ms  %s", h, h * 2, h * 2, h * 2, hop.IP);
    tr.Raw += hop.Raw + "\n";
    tr.Hops.push_back(hop);
  }
  return tr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER COUNT\n", argv[0]);
    return 2;
  }
  std::string folder = argv[1];
  int count = std::atoi(argv[2]);
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    // Reports start one hour apart, so each has its own start time.
    int64_t start = 1797300000 + i * 3600;
    model::Report r;
    r.SchemaVersion = 3;
    r.AgentVersion = "0.3.8-beta";
    r.StartedAt = T(start, 0);
    r.FinishedAt = T(start, 95000);
    // Indexes 0, 3, 6 and so on are QUICK, the other two in three FULL. Only the label differs;
    // the contents are built alike.
    r.Config.Profile = i % 3 ? "FULL" : "QUICK";
    r.Config.Timeout = base::Seconds(3);
    r.CompletionStatus = "COMPLETE";
    r.Network.AdapterName = "Wi-Fi";
    r.Network.Gateway = "192.168.1.1";
    r.Network.DNSServers = {"192.168.1.1"};
    // Filler that brings the report towards a realistic size, like the hex text of the DNS entries
    // below.
    r.Network.RawDiscovery = std::string(3000, 'x');
    r.Pings = Phase("IDLE", start, 15, 3).Samples;
    for (int d = 0; d < 25; ++d) {
      model::DNSMeasurement m;
      m.Target = {"Resolver", "192.168.1.1:53", "dns"};
      m.Name = service::kBenchmarkName;
      m.StartedAt = T(start, d * 10);
      m.DurationMS = U(5, 40);
      m.Addresses = {"93.184.216.34"};
      m.RawResponseHex = std::string(120, 'a');
      r.DNS.push_back(m);
    }
    r.HTTPMeasurements.resize(6);
    r.TCPMeasurements.resize(6);
    for (int p = 0; p < 3; ++p) {
      model::RegionalProbeResult pr;
      pr.TargetID = pr.ProbeID = base::Format("probe-%d", p);
      pr.DisplayName = p == 0 ? "Johannesburg" : "Frankfurt";
      // The base rises by 80 ms per probe and 20 ms per load state: idle is 20, 100 and 180,
      // download 40, 120 and 200, upload 60, 140 and 220.
      pr.Latency = Phase("IDLE", start, 15, 20 + p * 80);
      pr.LoadedLatency.Idle = pr.Latency;
      pr.LoadedLatency.Download = Phase("DOWNLOAD_LOAD", start, 15, 40 + p * 80);
      pr.LoadedLatency.Upload = Phase("UPLOAD_LOAD", start, 15, 60 + p * 80);
      pr.Throughput = Throughput(start);
      pr.Traceroute = Trace("probe");
      pr.Validation.Trusted = true;
      r.RegionalProbes.push_back(pr);
    }
    // The top-level results repeat the first probe's, so this must follow the loop that fills
    // RegionalProbes.
    r.Throughput = r.RegionalProbes[0].Throughput;
    r.LoadedLatency = r.RegionalProbes[0].LoadedLatency;
    r.Trace = Trace("8.8.8.8");
    r.Traces = {r.Trace};
    r.Diagnoses.resize(4);
    r.Diagnoses[0].Summary = "Your line looks healthy.";
    // Cycles through 50 to 99: report 49 gets 99 and report 50 starts again at 50.
    r.HealthScores.OverallInternetHealth = 50 + i % 50;
    std::string path = folder + base::Format("/kestrovan-%d.json", i);
    // Encoded here only to measure its size; Save is given the report itself.
    std::string body = model::EncodeReport(r);
    total += body.size();
    // The first failed save ends the run, and the reports written before it stay in the folder.
    if (auto err = service::Save(path, r)) {
      std::fprintf(stderr, "%s\n", err.message().c_str());
      return 1;
    }
  }
  std::printf("%d reports, %.0f KB each on average\n", count, total / 1000.0 / count);
  return 0;
}
