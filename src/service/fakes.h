// Test doubles for the run: measurements that touch no network and record
// how they were called, adapter counters that move by fixed steps, and a
// device discovery that lists what it is given. Test code only.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "metrics/metrics.h"
#include "service/runner.h"

namespace kestrovan::service::testing {

// Measurements that touch no network and record how they were called.
struct FakeMeasurements {
  model::NetworkInfo network;
  base::Error discover_error;
  std::vector<std::string> calls;
  std::set<std::string> untrusted;  // probe ids whose validation fails
  int lost_echoes = 0;              // the first this many echoes of a ping fail
  std::string icmp_refused;         // when set: every echo is not permitted, with this reason
  // Errors by call ("dns SERVER", "tcp TARGET", "http URL", "trace HOST");
  // absent: success.
  std::map<std::string, std::string> fail;
  // The kinds of those errors by the same calls; absent: none recorded (as
  // in a report written before errors carried kinds).
  std::map<std::string, std::string> kinds;
  // Answers of plain GETs by URL; absent: no answer within the timeout.
  std::map<std::string, httpmeasure::PlainAnswer> plain;

  // Safe from several threads (preflights may run at once).
  void record(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  std::mutex mu;

  Measurements Make() {
    Measurements m;
    m.Discover = [this](const base::Context&) {
      record("discover");
      return std::make_pair(network, discover_error);
    };
    m.Ping = [this](const base::Context&, const std::string& host, int count,
                    base::Duration timeout) {
      record("ping " + host + " " + std::to_string(count) + " " + base::DurationString(timeout));
      if (!icmp_refused.empty()) {
        model::PingSample refused;
        refused.Sequence = 1;
        refused.Address = host;
        refused.Error = icmp_refused;
        refused.ErrorKind = model::kErrorNotPermitted;
        return std::vector<model::PingSample>{refused};
      }
      std::vector<model::PingSample> out(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) {
        out[i].Sequence = i + 1;
        out[i].Success = i >= lost_echoes;
        out[i].DurationMS = out[i].Success ? 2 + i : 0;
      }
      return out;
    };
    m.DNS = [this](const base::Context&, const model::DNSTarget& t, base::Duration timeout,
                   const std::string& name) {
      record("dns " + t.Server + " " + name + " " + base::DurationString(timeout));
      model::DNSMeasurement d;
      d.Target = t;
      d.Name = name;
      if (fail.count("dns " + t.Server)) d.Error = fail["dns " + t.Server];
      if (kinds.count("dns " + t.Server)) d.ErrorKind = kinds["dns " + t.Server];
      return d;
    };
    m.TCP = [this](const base::Context&, const std::string& target, base::Duration) {
      record("tcp " + target);
      model::TCPMeasurement t;
      t.Target = target;
      if (fail.count("tcp " + target)) t.Error = fail["tcp " + target];
      if (kinds.count("tcp " + target)) t.ErrorKind = kinds["tcp " + target];
      return t;
    };
    m.HTTP = [this](const base::Context&, const std::string& url, base::Duration) {
      record("http " + url);
      model::HTTPMeasurement h;
      h.URL = url;
      if (fail.count("http " + url)) h.Error = fail["http " + url];
      if (kinds.count("http " + url)) h.ErrorKind = kinds["http " + url];
      return h;
    };
    m.Certificate = [this](const base::Context&, const std::string& url,
                           base::Duration) -> base::Result<httpclient::PeerCertificate> {
      record("certificate " + url);
      return httpclient::PeerCertificate{"ab12", "CN=portal", {"portal.invalid"}};
    };
    m.PlainGet = [this](const base::Context&, const std::string& url, base::Duration timeout) {
      record("plain " + url + " " + base::DurationString(timeout));
      if (auto it = plain.find(url); it != plain.end()) return it->second;
      httpmeasure::PlainAnswer a;
      a.Error = "GET " + url + ": timeout: no response within " + base::DurationString(timeout);
      return a;
    };
    m.Trace = [this](const base::Context&, const std::string& host, int hops, base::Duration) {
      record("trace " + host + " " + std::to_string(hops));
      model::TraceResult t;
      t.Target = host;
      if (fail.count("trace " + host)) t.Error = fail["trace " + host];
      return t;
    };
    m.Validate = [this](const base::Context&, const probeclient::Client&, const model::Target& t) {
      record("validate " + t.ProbeID);
      probemodel::Validation v;
      v.Trusted = !untrusted.count(t.ProbeID);
      if (!v.Trusted) v.Warnings = {"probe region mismatch", "missing capability: upload"};
      return v;
    };
    m.LoadTest = [this](const base::Context&, throughput::LoadGenerator& g,
                        const loadedlatency::Plan& plan) {
      bool probe = dynamic_cast<throughput::SeriesGenerator*>(&g) != nullptr;
      record(std::string(probe ? "probe-load " : "fallback-load ") + plan.Target.ID + " ping " +
             plan.PingTarget + " " + std::to_string(plan.BytesPerRun) + "/" +
             std::to_string(plan.MaxTotalBytes));
      for (const char* name :
           {"IDLE_LATENCY", "DOWNLOAD_LOADED_LATENCY", "UPLOAD_LOADED_LATENCY"}) {
        if (plan.Phase) plan.Phase(name, true);
        if (plan.Phase) plan.Phase(name, false);
      }
      loadedlatency::Result res;
      res.Latency.Idle.State = "IDLE";
      res.Latency.Idle.Target = plan.PingTarget;
      if (!icmp_refused.empty()) {
        model::PingSample refused;
        refused.Sequence = 1;
        refused.Address = plan.PingTarget;
        refused.Error = icmp_refused;
        refused.ErrorKind = model::kErrorNotPermitted;
        for (auto* phase : {&res.Latency.Idle, &res.Latency.Download, &res.Latency.Upload}) {
          phase->Samples = {refused};
          phase->Statistics = metrics::FromPings(phase->Samples);
        }
      }
      res.Throughput.Download.TotalBytes = 3000000;
      res.Throughput.Upload.TotalBytes = 1000000;
      res.Throughput.TotalBytes = 4000000;
      res.Throughput.Download.SustainedMedianMbps = probe ? 90 : 40;
      return res;
    };
    return m;
  }
};

// Adapter counters that move by fixed steps, read at once.
class FakeCounters : public adaptercounters::LocalTrafficProvider {
 public:
  std::pair<model::LocalTrafficSample, base::Error> Sample(const base::Context&,
                                                           const std::string& adapter,
                                                           base::Duration) override {
    model::LocalTrafficSample s;
    s.AdapterName = adapter;
    s.StartedAt = base::Time::FromUnix(1797310389, 0);
    s.FinishedAt = s.StartedAt.Add(base::Seconds(2));
    s.ReceiveMbps = 1.5;
    return {s, base::Error()};
  }
  std::pair<model::InterfaceCounterSnapshot, base::Error> Snapshot(
      const base::Context&, const std::string& adapter) override {
    int n = reads++;
    model::InterfaceCounterSnapshot snap;
    snap.AdapterName = adapter;
    snap.ObservedAt = base::Time::FromUnix(1797310389 + 10 * n, 0);
    snap.ReceiveBytes = 1000000 + 25000000 * static_cast<uint64_t>(n);
    snap.TransmitBytes = 500000;
    return {snap, base::Error()};
  }
  std::atomic<int> reads = 0;
};

// A device discovery that lists what it is given, or fails.
class FakeDevices : public networkinventory::DeviceProvider {
 public:
  std::pair<std::vector<model::LocalDevice>, base::Error> Discover(
      const base::Context&, const model::NetworkInfo& network) override {
    std::lock_guard lock(mu);
    seen_gateway = network.Gateway;
    if (error) return {{}, error};
    return {devices, base::Error()};
  }
  std::vector<model::LocalDevice> devices;
  base::Error error;
  std::string seen_gateway;
  std::mutex mu;
};

}  // namespace kestrovan::service::testing
