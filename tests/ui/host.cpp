// kv-ui-host: the page and the application's operations over loopback HTTP,
// so a browser driven by the UI tests meets the real page and the real App.
// Test-only; it never opens anything on the desktop.
//
//   kv-ui-host --config-dir DIR [--targets FILE] (--fake [--scenario FILE] | --system)
//              [--release-manifest URL] [--release-home URL]
//              [--presence-delay-ms N] [--max-seconds N] [--page-dir DIR]
//
// --fake runs the App over fake measurements, devices, adapter counters and
// probe validation, scripted by --scenario (missing keys keep the defaults:
// adapter "Ethernet" at 192.168.1.10 behind 192.168.1.1, calm traffic):
//   {"network": NetworkInfo, "devices": [LocalDevice...],
//    "traffic": {"receiveMbps", "transmitMbps"}, "holdRun": bool,
//    "probeOffline": bool, "untrusted": [probe id...],
//    "fail": {"dns SERVER" | "tcp TARGET" | "http URL": error}, "lostEchoes": N}
// --system runs the App as the desktop program does (for the lab).
//
// --page-dir serves the page's files from a folder instead of the embedded
// ones (for trying a page out; the tests use the embedded files).
//
// The first line on stdout is the page's address with this run's token:
// "http://127.0.0.1:PORT/?token=TOKEN". Everything that is not a page file
// needs the token (header X-Kestrovan-Token; the event stream, which cannot
// send headers, takes it as the query parameter "token"):
//
//   GET  /<asset>, /bridge.js      the embedded page files, the bridge
//   POST /call/NAME                body: the JSON argument array
//   GET  /events?token=T           every App event as Server-Sent Events
//   POST /open                     {"url": ...}: recorded, never opened
//   POST /test/emit/NAME           body: a payload, sent as event NAME
//   GET  /test/opened              {"urls": [...], "external": [...]}
//   GET  /test/calls               [{"name", "args", "atMs"}...]
//   GET  /test/streams             {"count", "opened"}: event streams open now, ever
//   GET  /test/info                the App's file paths
//   GET  /test/vocabulary          the codes the core's verdict and events can carry
//   POST /test/release             lets held runs go on (scenario holdRun)
//   POST /test/traffic             {"receiveMbps", "transmitMbps"} from now on
//   POST /test/web                 {"dns_ms", "tcp_connect_ms", "tls_handshake_ms",
//                                  "ttfb_ms", "total_ms"} of every web measurement
//
// SIGTERM or SIGINT stop the host; so does --max-seconds passing (default
// 900), so a host whose test runner died does not linger.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/locale.h"
#include "base/record.h"
#include "consumer/consumer.h"
#include "frontend/assets.h"
#include "http_server.h"
#include "service/events.h"
#include "service/fakes.h"

namespace {

using namespace kestrovan;
using uihost::Request;
using uihost::Response;

constexpr const char* kUsage =
    "usage: kv-ui-host --config-dir DIR [--targets FILE] (--fake [--scenario FILE] | --system)\n"
    "                  [--release-manifest URL] [--release-home URL]\n"
    "                  [--presence-delay-ms N] [--max-seconds N] [--page-dir DIR]\n";

struct Args {
  std::string configDir, targets, scenario, manifest, home, pageDir;
  bool fake = false, system = false;
  int64_t presenceDelayMs = 45000;
  int64_t maxSeconds = 900;
};

// ---- the scripted world of --fake ----

struct Traffic {
  double ReceiveMbps = 1.5;
  double TransmitMbps = 0.2;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("receiveMbps", &Traffic::ReceiveMbps),
                           F("transmitMbps", &Traffic::TransmitMbps));
  }
};

struct Scenario {
  model::NetworkInfo Network;
  std::vector<model::LocalDevice> Devices;
  Traffic Sample;
  // Every run waits at its gateway stage until released or cancelled.
  bool HoldRun = false;
  // The readiness check finds the probe offline.
  bool ProbeOffline = false;
  std::vector<std::string> Untrusted;
  std::map<std::string, std::string> Fail;
  int64_t LostEchoes = 0;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("network", &Scenario::Network), F("devices", &Scenario::Devices),
                           F("traffic", &Scenario::Sample), F("holdRun", &Scenario::HoldRun),
                           F("probeOffline", &Scenario::ProbeOffline),
                           F("untrusted", &Scenario::Untrusted), F("fail", &Scenario::Fail),
                           F("lostEchoes", &Scenario::LostEchoes));
  }
};

Scenario DefaultScenario() {
  Scenario s;
  s.Network.AdapterName = "Ethernet";
  s.Network.LocalIPv4 = "192.168.1.10";
  s.Network.Gateway = "192.168.1.1";
  s.Network.DNSServers = {"192.168.1.1"};
  return s;
}

// Adapter counters whose short sample reads the scenario's rates.
class ScriptedCounters : public service::testing::FakeCounters {
 public:
  std::pair<model::LocalTrafficSample, base::Error> Sample(const base::Context& ctx,
                                                           const std::string& adapter,
                                                           base::Duration d) override {
    auto out = FakeCounters::Sample(ctx, adapter, d);
    std::lock_guard lock(mu);
    out.first.ReceiveMbps = rates.ReceiveMbps;
    out.first.TransmitMbps = rates.TransmitMbps;
    return out;
  }
  std::mutex mu;
  Traffic rates;
};

class ScriptedValidator : public probereadiness::Validator {
 public:
  explicit ScriptedValidator(bool offline) : offline_(offline) {}
  probemodel::Validation Validate(const base::Context&, const model::Target& t) override {
    probemodel::Validation v;
    v.Trusted = !offline_;
    v.Health.Status = offline_ ? "" : "ok";
    v.Health.ProbeID = t.ProbeID;
    v.Meta.Identity.ProbeID = t.ProbeID;
    if (offline_) v.Warnings = {"probe unreachable"};
    return v;
  }

 private:
  bool offline_;
};

// Holds runs at a point until opened or until the run's context ends.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait(const base::Context& ctx) {
    auto hook = ctx.OnDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    // Bounded: a forgotten release ends the wait after a minute.
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return open_ || ctx.Done(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// ---- what the page sees of the App ----

struct Event {
  std::string name, payload;
};

// Every event in emission order; each stream sends those emitted after it
// was opened.
class EventHub {
 public:
  void Emit(const std::string& name, const std::string& payload) {
    std::lock_guard lock(mu_);
    events_.push_back({name, payload});
    cv_.notify_all();
  }

  void Stream(const uihost::StreamWrite& write, const uihost::Server& server) {
    std::unique_lock lock(mu_);
    size_t next = events_.size();
    ++subscribers_;
    ++opened_;
    // A comment line at once and every second: the browser opens the
    // stream, and a closed one is noticed by the failing write.
    bool ok = true;
    std::string out = ": open\n\n";
    while (ok && !server.stopping()) {
      lock.unlock();
      ok = write(out);
      lock.lock();
      if (!ok) break;
      cv_.wait_for(lock, std::chrono::seconds(1),
                   [&] { return next < events_.size() || server.stopping(); });
      out = next < events_.size() ? std::string() : ": ping\n\n";
      for (; next < events_.size(); ++next) out += Frame(events_[next]);
    }
    --subscribers_;
  }

  // Streams open now, and opened since the start.
  std::pair<int, int> subscribers() {
    std::lock_guard lock(mu_);
    return {subscribers_, opened_};
  }

  void Wake() { cv_.notify_all(); }

 private:
  static std::string Frame(const Event& e) {
    std::string out = "event: " + e.name + "\n";
    size_t pos = 0;
    // A payload line break would end the data field; SSE joins data lines
    // with line breaks again.
    while (true) {
      size_t nl = e.payload.find('\n', pos);
      out += "data: " + e.payload.substr(pos, nl - pos) + "\n";
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    return out + "\n";
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  int subscribers_ = 0;
  int opened_ = 0;
};

std::string JsonString(std::string_view s) {
  std::string out;
  base::AppendJsonString(&out, s);
  return out;
}

std::string JsonList(const std::vector<std::string>& items);

// Every code the page has to have words for, from the core's own lists.
std::string Vocabulary() {
  using L = std::vector<std::string>;
  auto list = [](const auto& codes) { return JsonList(L(std::begin(codes), std::end(codes))); };
  const char* stages[] = {
      service::kStageNetwork,        service::kStageGateway,  service::kStageDNS,
      service::kStagePublicServices, service::kStageProbe,    service::kStageFallbackLoad,
      service::kStageTraceroute,     service::kStageAnalysis, service::kStageSave};
  L outages(std::begin(consumer::kLineOutages), std::end(consumer::kLineOutages));
  outages.push_back(consumer::kWebsiteOutage);
  return "{\"levels\":" + list(consumer::kLevels) + ",\"places\":" + list(consumer::kPlaces) +
         ",\"contacts\":" + list(consumer::kContacts) + ",\"outages\":" + JsonList(outages) +
         ",\"stages\":" + list(stages) + "}";
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",";
    out += JsonString(items[i]);
  }
  return out + "]";
}

Response Json(int status, std::string body) {
  return Response{status, "application/json", body, {}};
}

Response ErrorJson(int status, const std::string& text) {
  return Json(status, "{\"error\":" + JsonString(text) + "}");
}

base::Result<std::string> RandomToken() {
  std::ifstream in("/dev/urandom", std::ios::binary);
  unsigned char buf[16];
  if (!in.read(reinterpret_cast<char*>(buf), sizeof buf)) {
    return base::Error("read /dev/urandom failed");
  }
  std::string out;
  for (unsigned char b : buf) out += base::Format("%02x", static_cast<int>(b));
  return out;
}

// The bridge the page loads before its own scripts. The token comes from
// the page's address (kept for reloads within the tab).
std::string BridgeScript(const Args& args) {
  std::string config = "{\"releaseManifestURL\":" + JsonString(args.manifest) +
                       ",\"releaseHomeURL\":" + JsonString(args.home) + "}";
  return R"JS((function () {
  'use strict';
  var query = new URLSearchParams(window.location.search).get('token');
  var token = query || window.sessionStorage.getItem('kestrovanToken') || '';
  if (query) window.sessionStorage.setItem('kestrovanToken', query);
  var headers = {'Content-Type': 'application/json', 'X-Kestrovan-Token': token};
  var source = null;
  var handlers = {};

  function listen(name) {
    if (!source) source = new EventSource('/events?token=' + encodeURIComponent(token));
    source.addEventListener(name, function (e) {
      var payload = null;
      try { payload = JSON.parse(e.data); } catch (err) { payload = e.data; }
      handlers[name].forEach(function (h) { h(payload); });
    });
  }

  window.kestrovan = {
    call: function (name) {
      var args = Array.prototype.slice.call(arguments, 1);
      return fetch('/call/' + encodeURIComponent(name), {
        method: 'POST', headers: headers, body: JSON.stringify(args)
      }).then(function (res) {
        return res.text().then(function (text) {
          if (!res.ok) {
            var message = text;
            try { message = JSON.parse(text).error || text; } catch (err) {}
            throw new Error(message);
          }
          return text === '' ? null : JSON.parse(text);
        });
      }, function (err) {
        throw new Error('call ' + name + ': ' + err.message);
      });
    },
    on: function (name, handler) {
      if (!handlers[name]) {
        handlers[name] = [];
        listen(name);
      }
      handlers[name].push(handler);
    },
    openURL: function (url) {
      fetch('/open', {method: 'POST', headers: headers, body: JSON.stringify({url: String(url)})})
        .catch(function () {});
    }
  };
  window.kestrovanConfig = )JS" +
         config + R"JS(;
  // The stream opens at once, so events sent before the page subscribes
  // to a name are not what decides whether the page is connected.
  if (!source) source = new EventSource('/events?token=' + encodeURIComponent(token));
})();
)JS";
}

struct OpenRequest {
  std::string URL;
  static constexpr auto Fields() {
    return std::make_tuple(base::json::F("url", &OpenRequest::URL));
  }
};

class Host {
 public:
  Host(Args args, std::string token) : args_(std::move(args)), token_(std::move(token)) {
    started_ = std::chrono::steady_clock::now();
  }

  base::Error Init() {
    app::Hooks h = app::SystemHooks();
    std::string dir = args_.configDir;
    h.configDir = [dir]() -> base::Result<std::string> { return dir; };
    if (!args_.targets.empty()) {
      std::string t = args_.targets;
      h.findTargets = [t] { return t; };
    }
    h.openExternal = [this](const std::string& url) {
      std::lock_guard lock(mu_);
      external_.push_back(url);
    };
    h.presenceDelay = base::Milliseconds(args_.presenceDelayMs);
    if (args_.fake) {
      if (auto err = FakeHooks(&h)) return err;
    }
    app_ = std::make_unique<app::App>(h);
    app_->emitter = [this](const std::string& name, const std::string& payload) {
      hub_.Emit(name, payload);
    };
    ops_ = app_->operations();
    return {};
  }

  void Startup() { app_->startup(base::Context::Background()); }

  void Shutdown() {
    app_->shutdown(base::Context::Background());
    gate_.Open();
  }

  void StopStreams() { hub_.Wake(); }

  void Destroy() { app_.reset(); }

  Response Handle(const Request& r, const uihost::Server& server) {
    const std::string& p = r.path;
    if (p == "/" || p == "/index.html") return Asset("index.html");
    if (p == "/bridge.js") return Response{200, "text/javascript; charset=utf-8", bridge(), {}};
    if (p == "/events") {
      if (r.param("token") != token_) return ErrorJson(403, "bad token");
      Response res{200, "text/event-stream", "", {}};
      res.stream = [this, &server](const uihost::StreamWrite& w) { hub_.Stream(w, server); };
      return res;
    }
    bool api = p.rfind("/call/", 0) == 0 || p == "/open" || p.rfind("/test/", 0) == 0;
    if (!api) return Asset(p.substr(1));
    if (r.header("x-kestrovan-token") != token_) return ErrorJson(403, "bad token");
    if (p.rfind("/call/", 0) == 0) {
      if (r.method != "POST") return ErrorJson(405, "POST only");
      return Call(p.substr(6), r.body);
    }
    if (p == "/open") {
      OpenRequest o;
      if (auto err = base::json::Unmarshal(r.body, &o)) return ErrorJson(400, err.message());
      std::lock_guard lock(mu_);
      opened_.push_back(o.URL);
      return Json(200, "null");
    }
    return Test(r);
  }

 private:
  base::Error FakeHooks(app::Hooks* h) {
    scenario_ = DefaultScenario();
    if (!args_.scenario.empty()) {
      auto text = base::ReadFile(args_.scenario);
      if (!text.ok()) return base::Errorf("scenario: %w", text.error());
      if (auto err = base::json::Unmarshal(text.value(), &scenario_)) {
        return base::Errorf("scenario %s: %w", args_.scenario, err);
      }
    }
    fake_.network = scenario_.Network;
    fake_.fail = scenario_.Fail;
    fake_.lost_echoes = static_cast<int>(scenario_.LostEchoes);
    fake_.untrusted.insert(scenario_.Untrusted.begin(), scenario_.Untrusted.end());
    devices_->devices = scenario_.Devices;
    counters_->rates = scenario_.Sample;
    validator_ = std::make_shared<ScriptedValidator>(scenario_.ProbeOffline);

    h->makeRunner = [this](service::EventSink sink) {
      service::Runner r;
      r.Events = std::move(sink);
      r.Measure = fake_.Make();
      if (scenario_.HoldRun) {
        auto ping = r.Measure.Ping;
        r.Measure.Ping = [this, ping](const base::Context& ctx, const std::string& host, int count,
                                      base::Duration timeout) {
          gate_.Wait(ctx);
          return ping(ctx, host, count, timeout);
        };
      }
      auto http = r.Measure.HTTP;
      r.Measure.HTTP = [this, http](const base::Context& ctx, const std::string& url,
                                    base::Duration timeout) {
        model::HTTPMeasurement h = http(ctx, url, timeout);
        std::lock_guard lock(mu_);
        if (webTimings_) {
          h.DNSMS = webTimings_->DNSMS;
          h.TCPConnectMS = webTimings_->TCPConnectMS;
          h.TLSHandshakeMS = webTimings_->TLSHandshakeMS;
          h.TTFBMS = webTimings_->TTFBMS;
          h.TotalMS = webTimings_->TotalMS;
        }
        return h;
      };
      r.Usage = counters_;
      r.Devices = devices_;
      return r;
    };
    h->makeReadiness = [this](const std::string& targets) {
      return probereadiness::NewWith(targets, base::Seconds(10), validator_);
    };
    return {};
  }

  std::string bridge() const { return BridgeScript(args_); }

  Response Asset(const std::string& name) {
    if (!args_.pageDir.empty()) {
      // Only what the build would embed: page files, no folders.
      auto ends = [&](std::string_view ext) {
        return name.size() > ext.size() &&
               name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
      };
      bool page = ends(".html") || ends(".js") || ends(".css") || ends(".png");
      if (!page || name.find('/') != std::string::npos || name[0] == '.') {
        return ErrorJson(404, "not found: " + name);
      }
      auto data = base::ReadFile(base::JoinPath(args_.pageDir, name));
      if (!data.ok()) return ErrorJson(404, "not found: " + name);
      return Response{200, std::string(frontend::MimeType(name)), data.value(), {}};
    }
    const frontend::Asset* a = frontend::Find(name);
    if (a == nullptr) return ErrorJson(404, "not found: " + name);
    return Response{200, std::string(a->mime), std::string(a->bytes), {}};
  }

  Response Call(const std::string& name, const std::string& body) {
    {
      std::lock_guard lock(mu_);
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - started_)
                    .count();
      calls_.push_back("{\"name\":" + JsonString(name) + ",\"args\":" + JsonString(body) +
                       ",\"atMs\":" + std::to_string(ms) + "}");
    }
    auto it = ops_.find(name);
    if (it == ops_.end()) return ErrorJson(404, "unknown operation " + name);
    auto res = it->second(body);
    if (!res.ok()) return ErrorJson(400, res.error().message());
    return Json(200, res.value());
  }

  Response Test(const Request& r) {
    const std::string& p = r.path;
    if (p.rfind("/test/emit/", 0) == 0 && r.method == "POST") {
      hub_.Emit(p.substr(11), r.body.empty() ? "null" : r.body);
      return Json(200, "null");
    }
    if (p == "/test/opened") {
      std::lock_guard lock(mu_);
      return Json(200,
                  "{\"urls\":" + JsonList(opened_) + ",\"external\":" + JsonList(external_) + "}");
    }
    if (p == "/test/calls") {
      std::lock_guard lock(mu_);
      std::string out = "[";
      for (size_t i = 0; i < calls_.size(); ++i) out += (i ? "," : "") + calls_[i];
      return Json(200, out + "]");
    }
    if (p == "/test/streams") {
      auto [open, total] = hub_.subscribers();
      return Json(200, base::Format("{\"count\":%d,\"opened\":%d}", open, total));
    }
    if (p == "/test/vocabulary") return Json(200, Vocabulary());
    if (p == "/test/info") {
      return Json(200, "{\"configFolder\":" + JsonString(app_->configFolder()) +
                           ",\"settingsPath\":" + JsonString(app_->settingsPath()) +
                           ",\"inventoryPath\":" + JsonString(app_->inventoryPath()) +
                           ",\"targetsPath\":" + JsonString(app_->targetsPath()) + "}");
    }
    if (p == "/test/release" && r.method == "POST") {
      gate_.Open();
      return Json(200, "null");
    }
    if (p == "/test/traffic" && r.method == "POST") {
      Traffic t;
      if (auto err = base::json::Unmarshal(r.body, &t)) return ErrorJson(400, err.message());
      std::lock_guard lock(counters_->mu);
      counters_->rates = t;
      return Json(200, "null");
    }
    if (p == "/test/web" && r.method == "POST") {
      model::HTTPMeasurement h;
      if (auto err = base::json::Unmarshal(r.body, &h)) return ErrorJson(400, err.message());
      std::lock_guard lock(mu_);
      webTimings_ = h;
      return Json(200, "null");
    }
    return ErrorJson(404, "no such test endpoint " + p);
  }

  Args args_;
  std::string token_;
  std::chrono::steady_clock::time_point started_;
  std::unique_ptr<app::App> app_;
  app::Operations ops_;
  EventHub hub_;

  Scenario scenario_;
  service::testing::FakeMeasurements fake_;
  std::shared_ptr<ScriptedCounters> counters_ = std::make_shared<ScriptedCounters>();
  std::shared_ptr<service::testing::FakeDevices> devices_ =
      std::make_shared<service::testing::FakeDevices>();
  std::shared_ptr<ScriptedValidator> validator_;
  Gate gate_;

  std::mutex mu_;
  std::vector<std::string> opened_, external_, calls_;
  // Timings every fake web measurement reports from now on.
  std::optional<model::HTTPMeasurement> webTimings_;
};

int Usage(const std::string& message) {
  std::fprintf(stderr, "kv-ui-host: %s\n%s", message.c_str(), kUsage);
  return 2;
}

bool ParseInt(const char* s, int64_t* out) {
  char* end = nullptr;
  long long v = std::strtoll(s, &end, 10);
  if (end == s || *end != '\0' || v < 0) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // As kestrovan-desktop does.
  base::AdoptUserLocale();
  Args args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string num;
    if (a == "--fake") {
      args.fake = true;
    } else if (a == "--system") {
      args.system = true;
    } else if (a == "--config-dir") {
      if (!value(&args.configDir)) return Usage("--config-dir needs a value");
    } else if (a == "--targets") {
      if (!value(&args.targets)) return Usage("--targets needs a value");
    } else if (a == "--scenario") {
      if (!value(&args.scenario)) return Usage("--scenario needs a value");
    } else if (a == "--release-manifest") {
      if (!value(&args.manifest)) return Usage("--release-manifest needs a value");
    } else if (a == "--release-home") {
      if (!value(&args.home)) return Usage("--release-home needs a value");
    } else if (a == "--page-dir") {
      if (!value(&args.pageDir)) return Usage("--page-dir needs a value");
    } else if (a == "--presence-delay-ms") {
      if (!value(&num) || !ParseInt(num.c_str(), &args.presenceDelayMs)) {
        return Usage("--presence-delay-ms needs a number");
      }
    } else if (a == "--max-seconds") {
      if (!value(&num) || !ParseInt(num.c_str(), &args.maxSeconds)) {
        return Usage("--max-seconds needs a number");
      }
    } else {
      return Usage("unknown argument " + a);
    }
  }
  if (args.fake == args.system) return Usage("give exactly one of --fake and --system");
  if (args.configDir.empty()) return Usage("--config-dir is required");
  if (!args.scenario.empty() && !args.fake) return Usage("--scenario needs --fake");

  // Signals are taken by sigtimedwait below, never by a handler.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto token = RandomToken();
  if (!token.ok()) {
    std::fprintf(stderr, "kv-ui-host: %s\n", token.error().message().c_str());
    return 1;
  }
  Host host(args, token.value());
  if (auto err = host.Init()) {
    std::fprintf(stderr, "kv-ui-host: %s\n", err.message().c_str());
    return 1;
  }
  // Set before the address is printed, so before any request can arrive.
  std::atomic<uihost::Server*> srv{nullptr};
  auto server = uihost::Server::Start(
      0, [&host, &srv](const Request& r) { return host.Handle(r, *srv.load()); });
  if (!server.ok()) {
    std::fprintf(stderr, "kv-ui-host: %s\n", server.error().message().c_str());
    return 1;
  }
  srv.store(server.value().get());
  host.Startup();
  std::printf("http://127.0.0.1:%d/?token=%s\n", static_cast<int>(srv.load()->port()),
              token.value().c_str());
  std::fflush(stdout);

  timespec limit{static_cast<time_t>(args.maxSeconds), 0};
  int sig = sigtimedwait(&stop, nullptr, &limit);
  if (sig < 0) std::fprintf(stderr, "kv-ui-host: --max-seconds passed, stopping\n");

  host.Shutdown();
  srv.load()->Stop();
  host.Destroy();
  return 0;
}
