/*
 * Drives the application object through its C++ methods and its JSON operation table, with
 * measurements, counters, devices, probe validation and time replaced by fakes. The fixture builds
 * a set of hooks, a test may alter them, and Start then makes and initialises an application from
 * them. What the application does is observed in four places: returned values, captured events,
 * the log file, and the files in a scratch folder. The clock moves only when a test advances it,
 * so file names and ages can be predicted. Tests of path helpers and of the acceptance run close
 * the file.
 */
#include "app/app.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "model/model.h"
#include "service/fakes.h"
#include "testutil/testutil.h"

namespace kestrovan::app {
namespace {

using service::testing::FakeCounters;
using service::testing::FakeDevices;
using service::testing::FakeMeasurements;

// The probe's id, za-jhb-01, ties the tests together: the validator echoes it, readiness events
// and log records carry it, and PutSettings is expected to restore it over whatever id the caller
// sends.
constexpr const char* kTargets = R"({"version": "t", "targets": [
  {"id": "local-gateway", "displayName": "Gateway", "group": "LOCAL", "enabled": true},
  {"id": "za-probe", "displayName": "JHB probe", "group": "SOUTH_AFRICA", "enabled": true,
   "targetType": "CONTROLLED_PROBE", "probeId": "za-jhb-01", "baseUrl": "https://probe.test"}]})";

// A readiness validator that trusts every probe, optionally held until
// released so a test can see the "CHECKING" state.
class FakeValidator : public probereadiness::Validator {
 public:
  // The wait re-checks its condition under the lock, so a Release that comes before the call is
  // not missed. With hold at its default of false the call returns at once.
  probemodel::Validation Validate(const base::Context& ctx, const model::Target& t) override {
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return !hold || ctx.Done(); });
      ++validations;
    }
    // The target's own probe id is repeated in both the health answer and the identity, so the two
    // agree with each other and with the configured target.
    probemodel::Validation v;
    v.Trusted = true;
    v.Health.Status = "ok";
    v.Health.ProbeID = t.ProbeID;
    v.Meta.Identity.ProbeID = t.ProbeID;
    return v;
  }
  // Clears the flag under the lock the waiting side checks it with, then wakes every waiter.
  // Calling it when nothing is held changes nothing, which is why many tests call it without
  // having set hold.
  void Release() {
    std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  // Set it before the application starts. From then on a background check may be reading it, and
  // only Release changes it under the lock.
  bool hold = false;
  int validations = 0;
};

struct Event {
  std::string name;
  std::string payload;
};

// An application over fake measurements, a fake discovery and a clock the
// test moves, with its configuration folder in a scratch directory.
class AppTest : public ::testing::Test {
 protected:
  // The file helpers return an error value that tests as false on success, hence ASSERT_FALSE
  // around calls that must work. The hooks capture the fixture itself, so an application must end
  // before the fixture does; each test keeps its application in a local variable, which ensures
  // that.
  void SetUp() override {
    ASSERT_FALSE(base::WriteFileAtomic(tmp_ / "targets.json", kTargets, 0644));
    fake_.network.AdapterName = "eth0";
    fake_.network.LocalIPv4 = "192.168.1.10";
    fake_.network.Gateway = "192.168.1.1";
    fake_.network.DNSServers = {"192.168.1.1"};
    devices_->devices = {Device("aa:bb:cc:00:00:01", "192.168.1.20"),
                         Device("aa:bb:cc:00:00:02", "192.168.1.21")};
    Hooks h;
    // This is the parent folder. The application makes its own folder beneath it, the one Folder()
    // names.
    h.configDir = [this]() -> base::Result<std::string> { return tmp_.path(); };
    h.findTargets = [this] { return tmp_ / "targets.json"; };
    h.makeRunner = [this](service::EventSink sink) {
      service::Runner r;
      // The application's sink gets the event first, then the test's hook, both in the same call
      // on the thread that reports the event. A hook that blocks therefore holds the run at that
      // point. The hook is called even when there is no sink.
      r.Events = [this, sink](const service::ProgressEvent& e) {
        if (sink) sink(e);
        if (onRunEvent_) onRunEvent_(e);
      };
      // The runner, the readiness service and the application share one clock, so a single Advance
      // moves report names and the age of a preflight together.
      r.Now = [this] { return now(); };
      r.Measure = fake_.Make();
      r.Usage = counters_;
      r.Devices = devices_;
      return r;
    };
    h.makeReadiness = [this](const std::string& targets) {
      auto s = probereadiness::NewWith(targets, base::Seconds(10), validator_);
      s->now = [this] { return now(); };
      return s;
    };
    h.openExternal = [this](const std::string& url) { opened_.push_back(url); };
    h.now = [this] { return now(); };
    // Very short waits, so that the monitor test sees several refreshes within a fraction of a
    // second.
    h.presenceDelay = base::Milliseconds(1);
    h.presenceInterval = base::Milliseconds(20);
    hooks_ = h;
  }

  // The application, initialised (headless unless `window`).
  std::unique_ptr<App> Start(bool window = false) {
    // The mode and the emitter must be in place before initialize, because with a window it starts
    // a probe check in the background that reports through the emitter. The presence monitor is
    // not started here; that takes startup, and the tests that count presence events exactly
    // depend on the difference.
    auto a = std::make_unique<App>(hooks_);
    a->headless = !window;
    a->emitter = Capture();
    a->initialize(base::Context::Background());
    return a;
  }

  // An emitter that keeps what it is handed.
  Emitter Capture() {
    return [this](const std::string& name, const std::string& payload) {
      // Events arrive from background threads as well as from the test's own, so the list is
      // touched only under this lock.
      std::lock_guard lock(eventsMu_);
      events_.push_back({name, payload});
    };
  }

  // The address is filled into both the general and the IPv4 list. No observation id is set here:
  // the tests read the ids back from the application after a preflight.
  static model::LocalDevice Device(const std::string& mac, const std::string& ip) {
    model::LocalDevice d;
    d.MACAddress = mac;
    d.IPAddresses = {ip};
    d.IPv4Addresses = {ip};
    d.DiscoveryMethods = {"ARP"};
    return d;
  }

  // A fixed instant plus the test's offset. Two calls with no Advance between them give the same
  // time, so a test can work out a report's file name after the run has finished.
  base::Time now() { return base::Time::FromUnix(1797310389, 0, 7200).Add(clock_.load()); }
  // The load and the store are two separate steps, so only one thread may advance the clock. The
  // tests do so from the test body, while other threads just read it.
  void Advance(base::Duration d) { clock_ = clock_.load() + d; }

  // Returns a copy made under the lock, so callers can index and iterate while more events arrive.
  // An empty name selects every event.
  std::vector<Event> Events(const std::string& name = "") {
    std::lock_guard lock(eventsMu_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (name.empty() || e.name == name) out.push_back(e);
    }
    return out;
  }
  // The progress events' "type stage" pairs, in order.
  std::vector<std::string> Progress() {
    // An event without a stage leaves a trailing blank, as in "TEST_STARTED ", and the
    // expectations below spell that blank out.
    std::vector<std::string> out;
    for (const auto& e : Events(kEventProgress)) {
      service::ProgressEvent p;
      EXPECT_FALSE(base::json::Unmarshal(e.payload, &p));
      out.push_back(p.Type + " " + p.Stage);
    }
    return out;
  }
  // The log's records as (msg, the line) pairs.
  std::vector<std::pair<std::string, std::string>> Log() {
    // Reads the file anew on each call, so it can be polled. A log that cannot be read gives an
    // empty list. The scan expects each record to end in a newline and to contain a "msg" key.
    std::vector<std::pair<std::string, std::string>> out;
    auto data = base::ReadFile(tmp_ / "Ardwen Kestrovan/desktop.log");
    if (!data.ok()) return out;
    size_t pos = 0;
    while (pos < data.value().size()) {
      size_t nl = data.value().find('\n', pos);
      std::string line = data.value().substr(pos, nl - pos);
      pos = nl + 1;
      // The searched text is 7 characters long, so m + 7 is where the value starts. The next quote
      // ends it, and its position less m less 7 is the value's length. This suits names without
      // escaped quotes.
      size_t m = line.find("\"msg\":\"");
      out.emplace_back(line.substr(m + 7, line.find('"', m + 7) - m - 7), line);
    }
    return out;
  }
  std::vector<std::string> LogNames() {
    std::vector<std::string> out;
    for (const auto& [msg, line] : Log()) out.push_back(msg);
    return out;
  }
  // The line of the last record named `msg` from its "msg" key on.
  std::string LogRecord(const std::string& msg) {
    // Later records replace earlier ones, and the result is empty when there is none, which lets
    // WaitFor poll for a record. Cutting at "msg" drops the fields before it, so the rest of the
    // line can be compared whole.
    std::string found;
    for (const auto& [m, line] : Log()) {
      if (m == msg) found = line.substr(line.find("\"msg\""));
    }
    return found;
  }
  // Takes the route of an outside caller: arguments as the text of a JSON array, the result as
  // JSON text. A missing operation or an error fails the test but still returns an empty string,
  // since a function with a return value cannot use the ASSERT macros.
  std::string Call(App& a, const std::string& op, const std::string& args = "[]") {
    // The table is held in a local so that the iterator stays valid until the operation has been
    // called.
    auto ops = a.operations();
    auto it = ops.find(op);
    EXPECT_NE(it, ops.end()) << op;
    if (it == ops.end()) return "";
    auto res = it->second(args);
    EXPECT_TRUE(res.ok()) << op << ": " << res.error().message();
    return res.ok() ? res.value() : "";
  }
  std::string Folder() { return tmp_ / "Ardwen Kestrovan"; }

  testutil::TempDir tmp_;
  Hooks hooks_;
  FakeMeasurements fake_;
  std::shared_ptr<FakeCounters> counters_ = std::make_shared<FakeCounters>();
  std::shared_ptr<FakeDevices> devices_ = std::make_shared<FakeDevices>();
  std::shared_ptr<FakeValidator> validator_ = std::make_shared<FakeValidator>();
  // Atomic because runs and background checks read the time on their own threads.
  std::atomic<base::Duration> clock_{base::Duration(0)};
  // Assign it before the run starts; the run calls it on whichever thread reports progress.
  std::function<void(const service::ProgressEvent&)> onRunEvent_;
  std::vector<std::string> opened_;
  std::mutex eventsMu_;
  std::vector<Event> events_;
};

TEST_F(AppTest, StartUpPreparesTheFolderLogAndProbeState) {
  auto a = Start();
  EXPECT_EQ(a->settingsPath(), Folder() + "/settings.json");
  EXPECT_EQ(a->inventoryPath(), Folder() + "/network-inventory.json");
  EXPECT_EQ(a->targetsPath(), tmp_ / "targets.json");
  struct stat st {};
  ASSERT_EQ(stat(Folder().c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that stat reports in the same
  // field. The folder and the log must be open to their owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((Folder() + "/desktop.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(LogRecord("app_start"), R"("msg":"app_start","version":"0.3.8-beta"})");
  // Headless: the probe is marked but not checked in the background.
  EXPECT_EQ(a->GetReadiness().Probe.State, probereadiness::kChecking);
  a->shutdown(base::Context::Background());
  EXPECT_EQ(LogNames(), (std::vector<std::string>{"app_start", "app_stop"}));
  EXPECT_TRUE(Events().empty());
}

TEST_F(AppTest, WithAWindowTheProbeIsCheckedInTheBackground) {
  auto a = Start(/*window=*/true);
  // The check finishes on another thread, so the test polls for the event instead of expecting it
  // right after Start.
  ASSERT_TRUE(testutil::WaitFor([&] { return !Events(kEventReadiness).empty(); }));
  probereadiness::Status s;
  ASSERT_FALSE(base::json::Unmarshal(Events(kEventReadiness).front().payload, &s));
  EXPECT_EQ(s.State, probereadiness::kOnlineTrusted);
  EXPECT_EQ(s.ProbeID, "za-jhb-01");
  // Waited for separately, because the event and the log record need not appear at the same
  // moment.
  ASSERT_TRUE(testutil::WaitFor([&] { return !LogRecord("probe_readiness_transition").empty(); }));
  EXPECT_EQ(LogRecord("probe_readiness_transition"),
            R"("msg":"probe_readiness_transition","probe_id":"za-jhb-01","from":"CHECKING",)"
            R"("to":"ONLINE_TRUSTED","failure_category":"","warning":""})");
}

TEST_F(AppTest, AFolderThatCannotBeMadeLeavesTheLogOnStandardError) {
  // A plain file stands where the parent folder should be, so no folder can be created beneath it
  // and no log file can be opened.
  ASSERT_FALSE(base::WriteFileAtomic(tmp_ / "file", "x", 0644));
  hooks_.configDir = [this]() -> base::Result<std::string> { return tmp_ / "file"; };
  // Capturing has to begin before Start, since app_start is already logged while the application
  // initialises. The records on standard error are plain text rather than JSON, and the search
  // leaves out whatever comes before the level.
  testing::internal::CaptureStderr();
  auto a = Start();
  a->shutdown(base::Context::Background());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" INFO app_start version=0.3.8-beta\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" INFO app_stop version=0.3.8-beta\n"), std::string::npos) << err;
}

TEST_F(AppTest, SmallOperationsThroughTheTable) {
  auto a = Start();
  // Results are JSON, so a string comes back inside its quotes, and operations with nothing to
  // report answer null.
  EXPECT_EQ(Call(*a, "Version"), R"("0.3.8-beta")");
  EXPECT_EQ(
      Call(*a, "DebugInfo"),
      base::json::Marshal(
          "targets=" + (tmp_ / "targets.json") + " settings=" + Folder() + "/settings.json", 0));
  EXPECT_EQ(Call(*a, "PerDeviceBandwidthAvailability"),
            R"("Unavailable with the current network configuration.")");
  EXPECT_EQ(Call(*a, "Reports"), "null");  // no report folder yet
  EXPECT_EQ(Call(*a, "CancelTest"), "null");
  EXPECT_EQ(Call(*a, "NetworkDevices"), "null");

  desktop::Settings s;
  // With no settings file written yet, the answer must equal the defaults computed for this
  // folder.
  ASSERT_FALSE(base::json::Unmarshal(Call(*a, "GetSettings"), &s));
  EXPECT_EQ(s, desktop::DefaultSettings(Folder()));

  // Nothing really opens: the hook records the address. The blank in the folder's name must arrive
  // as %20.
  Call(*a, "OpenReportFolder");
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], "file://" + tmp_.path() + "/Ardwen%20Kestrovan/reports");

  networkinventory::NetworkPresenceOverview o;
  ASSERT_FALSE(base::json::Unmarshal(Call(*a, "NetworkPresence"), &o));
  EXPECT_EQ(o.ObservedTotal, 0);
  EXPECT_EQ(o.AccuracyMessage, networkinventory::AccuracyMessage());
}

// Three kinds of refusal are told apart. A text that is not a complete JSON array fails as
// "arguments:", a wrong number of entries as "expected N arguments", and an entry of the wrong
// type as "argument 1:", counted from one.
TEST_F(AppTest, MalformedCallsAreRejected) {
  auto a = Start();
  auto ops = a->operations();
  struct Case {
    std::string op, args, want;
  } cases[] = {
      {"Version", R"(["x"])", "Version: expected 0 arguments, got 1"},
      {"LoadReport", "[]", "LoadReport: expected 1 arguments, got 0"},
      {"LoadReport", "[42]", "LoadReport: argument 1: "},
      {"LoadReport", R"(["a")", "LoadReport: arguments: "},
      {"UpdateNetworkDevice", R"(["a","b"])", "UpdateNetworkDevice: expected 3 arguments, got 2"},
      {"PutSettings", R"([[]])", "PutSettings: argument 1: "},
      {"StartTest", R"({"Profile":"quick"})", "StartTest: arguments: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " " + c.args);
    auto res = ops.at(c.op)(c.args);
    ASSERT_FALSE(res.ok());
    // Finding the text at position 0 makes this a prefix test, so the decoder's own wording after
    // the colon is left open.
    EXPECT_EQ(res.error().message().rfind(c.want, 0), 0u) << res.error().message();
  }
}

// Refused input comes back as a result holding a user error, not as a failed call, so Call
// succeeds for each row and the JSON text is what gets compared.
TEST_F(AppTest, PutSettingsValidatesAndKeepsTheFixedValues) {
  auto a = Start();
  struct Case {
    std::string settings;
    std::string want;  // the result
  } cases[] = {
      {R"({"defaultProfile":"turbo"})",
       R"({"Code":"SETTINGS","Message":"Default profile must be QUICK or FULL.","Technical":""})"},
      {R"({"defaultProfile":""})",
       R"({"Code":"SETTINGS","Message":"Default profile must be QUICK or FULL.","Technical":""})"},
      // A profile in any letter case is stored as the program writes it.
      {R"({"defaultProfile":"FULL","probeId":"evil","quickMaxBytes":1000,"reportFolder":"/r",
          "expectedDownloadMbps":-5,"expectedSpeedMode":"fixed","possibleReceiveMbps":99})",
       "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(Call(*a, "PutSettings", "[" + c.settings + "]"), c.want);
  }
  // Reading the settings back shows what was kept of the last row. The profile FULL becomes full,
  // the report folder and the speed mode are taken as sent, and the rest is corrected: probe evil
  // to za-jhb-01, 1000 bytes to 8000000, a download speed of -5 to 0, and a receive rate of 99 to
  // 10.
  desktop::Settings s = a->GetSettings();
  EXPECT_EQ(s.DefaultProfile, "full");
  EXPECT_EQ(s.ReportFolder, "/r");
  EXPECT_EQ(s.ProbeID, "za-jhb-01");
  EXPECT_EQ(s.QuickMaxBytes, 8000000);
  EXPECT_EQ(s.ExpectedDownloadMbps, 0);
  EXPECT_EQ(s.ExpectedSpeedMode, "fixed");
  EXPECT_EQ(s.PossibleReceiveMbps, 10);

  // A file that does not decode is never overwritten; the error says why.
  ASSERT_FALSE(base::WriteFileAtomic(a->settingsPath(), "{\"defaultProfile\": ", 0600));
  // The new settings are valid in themselves. The call must fail because of the broken file
  // already on disk, name that file in the technical text, and leave its bytes as they were.
  std::string res = Call(*a, "PutSettings", R"([{"defaultProfile":"quick"}])");
  service::UserError u;
  ASSERT_FALSE(base::json::Unmarshal(res, &u)) << res;
  EXPECT_EQ(u.Code, "DIAGNOSTIC_FAILED");
  EXPECT_NE(u.Technical.find(a->settingsPath()), std::string::npos) << u.Technical;
  EXPECT_EQ(base::ReadFile(a->settingsPath()).value(), "{\"defaultProfile\": ");
}

// The words of a folder's name are no failure: a broken file under a
// folder called like one still reads as the diagnostic failing, never as
// a secure connection or a target that could not be reached.
TEST_F(AppTest, AFolderNamedLikeAFailureDecidesNoCode) {
  hooks_.configDir = [this]() -> base::Result<std::string> { return tmp_ / "tls-timeout-refused"; };
  auto a = Start();
  // Gives "none" when there is no error, so an unexpected success shows up as a plain mismatch in
  // the comparison.
  auto code = [](const std::optional<service::UserError>& u) { return u ? u->Code : "none"; };

  ASSERT_FALSE(base::WriteFileAtomic(a->settingsPath(), "{\"defaultProfile\": ", 0600));
  desktop::Settings s;
  s.DefaultProfile = "quick";
  auto put = a->PutSettings(s);
  EXPECT_EQ(code(put), "DIAGNOSTIC_FAILED");
  EXPECT_NE(put->Technical.find("tls-timeout-refused/"), std::string::npos) << put->Technical;

  // The file name adds one more misleading word. The folder exists and the file does not, so
  // loading and exporting both fail on a path full of such words.
  std::string missing = base::Dir(a->settingsPath()) + "/missing-certificate.json";
  EXPECT_EQ(code(a->LoadReport(missing).Error), "DIAGNOSTIC_FAILED");
  EXPECT_EQ(code(a->ExportEvidence(missing).Error), "DIAGNOSTIC_FAILED");

  ASSERT_FALSE(base::WriteFileAtomic(a->inventoryPath(), R"({"devices": [)", 0600));
  EXPECT_EQ(code(a->UpdateNetworkDevice("local-1", "x", "KNOWN").Error), "DIAGNOSTIC_FAILED");
}

TEST_F(AppTest, StartTestRunsSavesAndLogs) {
  auto a = Start(/*window=*/true);
  validator_->Release();
  RunResponse r;
  // The operation takes one argument, a request object, so the array has a single entry.
  ASSERT_FALSE(
      base::json::Unmarshal(Call(*a, "StartTest", R"([{"Profile": "quick", "Website": ""}])"), &r));
  ASSERT_FALSE(r.Error) << r.Error->Technical;
  EXPECT_EQ(r.Report.CompletionStatus, "COMPLETE");
  EXPECT_EQ(r.Report.Config.Profile, "QUICK");
  // Named by the date and time of the run's start, in the run clock's zone.
  std::string stem = Folder() + "/reports/kestrovan-" + now().CompactStamp();
  EXPECT_EQ(r.Path, stem + ".json");
  EXPECT_TRUE(desktop::ReadReport(r.Path).ok());

  // The first three entries come from the preparation, which checks the probe and scans the local
  // network. The second TEST_STARTED, with no stage, is where the run proper begins.
  std::vector<std::string> p = Progress();
  ASSERT_GE(p.size(), 4u);
  EXPECT_EQ(p[0], "TEST_STARTED PREPARING");
  EXPECT_EQ(p[1], "STAGE_STARTED PROBE_READINESS");
  EXPECT_EQ(p[2], "STAGE_STARTED LOCAL_DISCOVERY");
  EXPECT_EQ(p[3], "TEST_STARTED ");
  EXPECT_EQ(p.back(), "TEST_COMPLETED ");
  service::ProgressEvent first;
  ASSERT_FALSE(base::json::Unmarshal(Events(kEventProgress)[0].payload, &first));
  EXPECT_EQ(first.Message, "Berei die diagnose voor…");
  EXPECT_EQ(first.TotalStages, 1);

  // The preparation merged the devices into the inventory file.
  auto [inv, err] = networkinventory::LoadInventory(a->inventoryPath());
  ASSERT_FALSE(err);
  EXPECT_EQ(inv.Devices.size(), 2u);
  EXPECT_TRUE(inv.Baseline.has_value());
  EXPECT_EQ(r.Report.LocalDevices, inv.Devices);

  EXPECT_EQ(LogRecord("diagnostic_start"),
            R"("msg":"diagnostic_start","profile":"quick","website":false})");
  // An absent error is logged as the text "<nil>" instead of being left out, so the record has the
  // same keys whether or not the run failed.
  EXPECT_EQ(LogRecord("diagnostic_end"), R"("msg":"diagnostic_end","profile":"quick",)"
                                         R"("status":"COMPLETE","error":"<nil>","report":")" +
                                             r.Path + "\"}");
  EXPECT_NE(LogRecord("discovery_end").find(R"("devices":2,"error":"<nil>"})"), std::string::npos)
      << LogRecord("discovery_end");

  // The saved report is listed, re-diagnosed beside itself, and presented.
  std::vector<desktop::ReportSummary> list;
  ASSERT_FALSE(base::json::Unmarshal(Call(*a, "Reports"), &list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Path, r.Path);
  RunResponse again;
  // Marshalling a vector of one path builds the argument array and escapes the path as JSON
  // requires.
  ASSERT_FALSE(base::json::Unmarshal(
      Call(*a, "Rediagnose", base::json::Marshal(std::vector{r.Path}, 0)), &again));
  ASSERT_FALSE(again.Error);
  // The suffix is added to the name of the file that was read. Re-diagnosing the result therefore
  // adds it a second time and overwrites neither earlier report.
  EXPECT_EQ(again.Path, stem + "-rediagnosed.json");
  EXPECT_EQ(a->Rediagnose(again.Path).Path, stem + "-rediagnosed-rediagnosed.json");
  // An encoded report is already JSON, so it goes into the array as it is; quoting it would turn
  // the object into a string.
  std::string presented =
      Call(*a, "ConsumerPresentation", "[" + model::EncodeReport(r.Report) + "]");
  EXPECT_NE(presented.find("\"headline\""), std::string::npos) << presented.substr(0, 200);

  // The evidence for the provider is written beside it and opened.
  EvidenceResponse evidence;
  ASSERT_FALSE(base::json::Unmarshal(
      Call(*a, "ExportEvidence", base::json::Marshal(std::vector{r.Path}, 0)), &evidence));
  ASSERT_FALSE(evidence.Error) << evidence.Error->Technical;
  EXPECT_EQ(evidence.Path, stem + "-evidence.html");
  auto html = base::ReadFile(evidence.Path);
  ASSERT_TRUE(html.ok()) << html.error().message();
  EXPECT_EQ(html.value().rfind("<!DOCTYPE html>", 0), 0u);
  ASSERT_FALSE(opened_.empty());
  EXPECT_EQ(opened_.back(), FileAddress(evidence.Path));
}

TEST_F(AppTest, ProfilesAsTheRequestNamesThem) {
  auto a = Start();
  validator_->Release();
  // What a profile word means depends on whether a website is given. Lower-case full selects FULL
  // by itself, while upper-case FULL selects it only together with a website and otherwise runs
  // QUICK. An empty word gives QUICK either way.
  struct Case {
    RunRequest request;
    std::string profile;
  } cases[] = {
      {{"full", ""}, "FULL"},
      {{"FULL", ""}, "QUICK"},
      {{"", ""}, "QUICK"},
      {{"FULL", "https://site.test"}, "FULL"},
      {{"", "https://site.test"}, "QUICK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.Profile + " " + c.request.Website);
    Advance(base::Seconds(1));  // one report file per run
    RunResponse r = a->StartTest(c.request);
    ASSERT_FALSE(r.Error) << r.Error->Technical;
    EXPECT_EQ(r.Report.Config.Profile, c.profile);
  }
}

TEST_F(AppTest, LoadReportErrors) {
  auto a = Start();
  ASSERT_FALSE(base::WriteFileAtomic(tmp_ / "bad.json", "{not json", 0644));
  // A file that cannot be read and one that can be read but not decoded must give different codes.
  // Loading, re-diagnosing and exporting have to agree on the code for each file.
  struct Case {
    std::string path, code;
  } cases[] = {
      {tmp_ / "missing.json", "DIAGNOSTIC_FAILED"},
      {tmp_ / "bad.json", "REPORT_INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RunResponse r;
    ASSERT_FALSE(base::json::Unmarshal(
        Call(*a, "LoadReport", base::json::Marshal(std::vector{c.path}, 0)), &r));
    ASSERT_TRUE(r.Error);
    EXPECT_EQ(r.Error->Code, c.code);
    EXPECT_EQ(r.Path, "");
    EXPECT_EQ(a->Rediagnose(c.path).Error->Code, c.code);
    EvidenceResponse evidence = a->ExportEvidence(c.path);
    ASSERT_TRUE(evidence.Error);
    EXPECT_EQ(evidence.Error->Code, c.code);
    EXPECT_EQ(evidence.Path, "");
  }
  EXPECT_TRUE(opened_.empty()) << "nothing is opened when no evidence was written";
}

TEST_F(AppTest, ASecondStartIsBusyUntilTheFirstReturns) {
  auto a = Start();
  validator_->Release();
  // The first promise tells the test that the run is under way; the second keeps the run there
  // until the test lets it go. Together they make the overlap certain without any sleeping.
  std::promise<void> running, release;
  auto released = release.get_future().share();
  bool fired = false;
  onRunEvent_ = [&](const service::ProgressEvent& e) {
    // The flag makes this fire once. The later run in this test reaches the same hook, and setting
    // a promise a second time throws.
    if (e.Type == service::kTestStarted && !fired) {
      fired = true;
      running.set_value();
      released.wait();
    }
  };
  auto first = std::async(std::launch::async, [&] { return a->StartTest({"quick", ""}); });
  // Without this wait the second start could come first, and the wrong call would be refused as
  // busy.
  running.get_future().wait();
  RunResponse busy = a->StartTest({"quick", ""});
  ASSERT_TRUE(busy.Error);
  EXPECT_EQ(*busy.Error, (service::UserError{"BUSY", "A Kestrovan test is already running.", ""}));
  EXPECT_EQ(busy.Path, "");
  release.set_value();
  // Getting the result waits for the first run to end. Only then can the clock be moved and a
  // third run be accepted, with a report name of its own.
  EXPECT_FALSE(first.get().Error);
  Advance(base::Seconds(1));
  EXPECT_FALSE(a->StartTest({"quick", ""}).Error);
  // The refused start logged nothing.
  int starts = 0;
  // The comparison adds 1 for each match. Three starts were asked for and two ran, so two records
  // are expected.
  for (const auto& n : LogNames()) starts += n == "diagnostic_start";
  EXPECT_EQ(starts, 2);
}

TEST_F(AppTest, CancelTestFromAnotherThreadSavesACancelledReport) {
  auto a = Start();
  validator_->Release();
  a->CancelTest();  // no run: nothing happens, nothing is logged
  bool fired = false;
  onRunEvent_ = [&](const service::ProgressEvent& e) {
    if (e.Type == service::kStageStarted && e.Stage == service::kStageGateway && !fired) {
      fired = true;
      // The run's own thread waits here for the other thread to finish. CancelTest must therefore
      // only signal the run and return; if it waited for the run to end, neither thread could go
      // on.
      std::thread([&] { a->CancelTest(); }).join();
    }
  };
  RunResponse r = a->StartTest({"quick", ""});
  // A cancelled run returns an error and a report together: what was measured so far is still
  // saved, marked as incomplete.
  ASSERT_TRUE(r.Error);
  EXPECT_EQ(r.Error->Code, "CANCELLED");
  EXPECT_EQ(r.Report.CompletionStatus, "INCOMPLETE / CANCELLED");
  ASSERT_FALSE(r.Path.empty());
  EXPECT_EQ(desktop::ReadReport(r.Path).value().CompletionStatus, "INCOMPLETE / CANCELLED");
  std::vector<std::string> names = LogNames();
  // CancelTest was called twice, once with no run and once during one. A count of 1 shows that the
  // idle call left no record.
  EXPECT_EQ(std::count(names.begin(), names.end(), "diagnostic_cancel"), 1);
  EXPECT_NE(LogRecord("diagnostic_end").find(R"("error":"context canceled")"), std::string::npos);
}

TEST_F(AppTest, ARecentPreflightIsHandedToTheRunOnce) {
  auto a = Start(/*window=*/true);
  validator_->Release();
  // The two ages lie on either side of the limit: a result 29 seconds old is still used, one 31
  // seconds old is not.
  struct Case {
    base::Duration age;
    bool used;
  } cases[] = {{base::Seconds(29), true}, {base::Seconds(31), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(base::DurationString(c.age));
    {
      // Drops the previous row's events, so the messages and stages checked below belong to this
      // row alone.
      std::lock_guard lock(eventsMu_);
      events_.clear();
    }
    service::PreflightResult p;
    ASSERT_FALSE(base::json::Unmarshal(Call(*a, "Preflight"), &p));
    EXPECT_EQ(p.Devices.size(), 2u);
    std::vector<std::string> messages;
    for (const auto& e : Events(kEventDiscovery)) messages.push_back(e.payload);
    EXPECT_EQ(messages,
              (std::vector<std::string>{R"({"message":"Discovering neighbors..."})",
                                        R"({"message":"Merging observations..."})",
                                        R"({"message":"Updating security observations..."})"}));
    Advance(c.age);
    // Counted after the preflight, which itself runs a discovery, so the difference holds only
    // what StartTest adds: 0 when the preflight is reused, 1 when it is too old.
    int before = static_cast<int>(std::count(fake_.calls.begin(), fake_.calls.end(), "discover"));
    RunResponse r = a->StartTest({"quick", ""});
    ASSERT_FALSE(r.Error);
    int discoveries =
        static_cast<int>(std::count(fake_.calls.begin(), fake_.calls.end(), "discover")) - before;
    std::vector<std::string> p2 = Progress();
    bool scanned = std::find(p2.begin(), p2.end(), "STAGE_STARTED LOCAL_DISCOVERY") != p2.end();
    EXPECT_EQ(scanned, !c.used);
    EXPECT_EQ(discoveries, c.used ? 0 : 1);
    // Taken or stale, it is never used by a later run.
    EXPECT_FALSE(a->consumePreflight().has_value());
  }
}

TEST_F(AppTest, HeadlessSendsNoEventsButLogs) {
  auto a = Start();
  validator_->Release();
  a->StartTest({"quick", ""});
  a->RefreshProbe();
  EXPECT_TRUE(Events(kEventProgress).empty());
  EXPECT_TRUE(Events(kEventReadiness).empty());
  // The bound preflight's messages go out regardless.
  a->Preflight();
  // Three messages, the same number as with a window: the headless setting silences progress and
  // readiness events but not these.
  EXPECT_EQ(Events(kEventDiscovery).size(), 3u);
  EXPECT_FALSE(LogRecord("diagnostic_end").empty());
}

TEST_F(AppTest, RefreshProbeAnswersCheckingAndReportsTheOutcomeLater) {
  // Set before Start so that the background check started there is held as well, and the CHECKING
  // state lasts until Release.
  validator_->hold = true;
  auto a = Start(/*window=*/true);
  probereadiness::Status s;
  ASSERT_FALSE(base::json::Unmarshal(Call(*a, "RefreshProbe"), &s));
  EXPECT_EQ(s.State, probereadiness::kChecking);
  ASSERT_FALSE(Events(kEventReadiness).empty());
  EXPECT_NE(Events(kEventReadiness).back().payload.find("\"CHECKING\""), std::string::npos);
  validator_->Release();
  // The last event is examined rather than the count, because both the start and the refresh may
  // add readiness events. The list cannot be empty here, as that was asserted above.
  ASSERT_TRUE(testutil::WaitFor([&] {
    auto ev = Events(kEventReadiness);
    return ev.back().payload.find("\"ONLINE_TRUSTED\"") != std::string::npos;
  }));
  EXPECT_EQ(a->GetReadiness().Probe.State, probereadiness::kOnlineTrusted);
}

TEST_F(AppTest, ReadinessGivesUpOnASlowDiscovery) {
  hooks_.readinessTimeout = base::Milliseconds(50);
  // Keeps the fixture's maker for two uses: the slow version below wraps it and replaces just the
  // discovery, and the second half of the test puts it back.
  auto make = hooks_.makeRunner;
  hooks_.makeRunner = [make](service::EventSink sink) {
    service::Runner r = make(std::move(sink));
    r.Measure.Discover = [](const base::Context& ctx) {
      // Blocks until the context ends and returns the context's own error. The technical text
      // expected below thus shows that the 50 millisecond limit ended the call.
      ctx.WaitDone();
      return std::make_pair(model::NetworkInfo{}, ctx.Err());
    };
    return r;
  };
  auto a = Start();
  Readiness r;
  ASSERT_FALSE(base::json::Unmarshal(Call(*a, "Readiness"), &r));
  EXPECT_FALSE(r.Ready);
  ASSERT_TRUE(r.Error);
  EXPECT_EQ(r.Error->Technical, "context deadline exceeded");
  // A second application made with the ordinary runner answers well within the same short limit,
  // so the failure above came from the slow discovery. The temporary application ends once its
  // answer has been returned.
  Readiness ok = [&] {
    hooks_.makeRunner = make;
    return Start()->GetReadiness();
  }();
  EXPECT_TRUE(ok.Ready);
  EXPECT_FALSE(ok.Error);
  EXPECT_EQ(ok.Network.Gateway, "192.168.1.1");
}

TEST_F(AppTest, DeviceUpdatesThroughTheTable) {
  auto a = Start();
  // Fills the inventory. Until then there are no devices to list and no ids to update.
  a->preparePreflight(base::Context::Background());
  std::vector<model::LocalDevice> devices;
  ASSERT_FALSE(base::json::Unmarshal(Call(*a, "NetworkDevices"), &devices));
  ASSERT_EQ(devices.size(), 2u);
  std::string id = devices[0].ObservationID;

  NetworkDeviceUpdateResponse r;
  ASSERT_FALSE(base::json::Unmarshal(
      Call(*a, "UpdateNetworkDevice", "[\"" + id + "\", \"Printer\", \"TRUSTED\"]"), &r));
  EXPECT_FALSE(r.Error);
  EXPECT_EQ(r.Device.UserAssignedName, "Printer");
  EXPECT_EQ(r.Device.TrustState, "TRUSTED");
  // The record tells the new state and whether a name was given, but not the name itself.
  EXPECT_EQ(LogRecord("network_device_updated"),
            R"("msg":"network_device_updated","state":"TRUSTED","named":true})");

  // An unknown id returns an empty device next to the error. Comparing the whole text fixes the
  // wire form of that empty device: null lists, zero times, and optional fields left out.
  std::string missing = Call(*a, "UpdateNetworkDevice", R"(["local-none", "", "KNOWN"])");
  EXPECT_EQ(missing, R"({"device":{"observation_id":"","ip_addresses":null,)"
                     R"("discovery_methods":null,"first_seen":"0001-01-01T00:00:00Z",)"
                     R"("last_seen":"0001-01-01T00:00:00Z","reachable":false,"confidence":"",)"
                     R"("trust_state":""},"error":{"Code":"DIAGNOSTIC_FAILED",)"
                     R"("Message":"Kestrovan could not complete the diagnostic.",)"
                     R"("Technical":"file does not exist"}})");
  EXPECT_EQ(LogRecord("network_device_update_failed"),
            R"("msg":"network_device_update_failed","error_type":"NotFoundError"})");

  // Both devices are visible. The one just marked TRUSTED counts as known, and the untouched one
  // still needs review.
  networkinventory::NetworkPresenceOverview o = a->NetworkPresence();
  EXPECT_EQ(o.VisibleNow, 2);
  EXPECT_EQ(o.KnownDevices, 1);
  EXPECT_EQ(o.NeedsReview, 1);
}

TEST_F(AppTest, AMalformedInventoryIsKeptAndNamed) {
  auto a = Start();
  // Broken in two ways: trust_state is a number, and the text stops in the middle of the list.
  const std::string bad = R"({"devices": [{"observation_id": "local-1", "trust_state": 7}, )";
  ASSERT_FALSE(base::MkdirAll(Folder(), 0700));
  ASSERT_FALSE(base::WriteFileAtomic(a->inventoryPath(), bad, 0600));
  // The devices page is told, not shown an empty success.
  service::PreflightResult p;
  ASSERT_FALSE(base::json::Unmarshal(Call(*a, "Preflight"), &p));
  ASSERT_TRUE(p.InventoryError);
  EXPECT_EQ(p.InventoryError->Code, "DIAGNOSTIC_FAILED");
  EXPECT_NE(p.InventoryError->Technical.find(a->inventoryPath()), std::string::npos)
      << p.InventoryError->Technical;
  // The two errors are kept apart. Discovery worked, so the devices are still shown, while the
  // inventory error and the COMPARISON_SKIPPED observation tell that nothing was compared with
  // earlier scans.
  EXPECT_FALSE(p.DevicesError);
  EXPECT_EQ(p.Devices.size(), 2u);  // the discovery, unmerged
  ASSERT_FALSE(p.Security.Observations.empty());
  EXPECT_EQ(p.Security.Observations.back().Code, "COMPARISON_SKIPPED");
  EXPECT_NE(LogRecord("inventory_not_updated").find(a->inventoryPath()), std::string::npos);

  NetworkDeviceUpdateResponse r = a->UpdateNetworkDevice("local-1", "x", "KNOWN");
  ASSERT_TRUE(r.Error);
  EXPECT_NE(r.Error->Technical.find(a->inventoryPath()), std::string::npos);
  EXPECT_EQ(LogRecord("network_device_update_failed"),
            R"("msg":"network_device_update_failed","error_type":"MalformedFileError"})");
  // Checked after both a preflight and an update, the two operations that would normally save this
  // file. Its bytes must be unchanged.
  EXPECT_EQ(base::ReadFile(a->inventoryPath()).value(), bad);
}

// Refreshes and the user's updates load, change and save the same file at
// the same time: every name and state the user set must survive.
TEST_F(AppTest, ConcurrentRefreshesAndUpdatesLoseNothing) {
  devices_->devices.clear();
  // Eight devices with hardware addresses ending in 00 to 07 and IP addresses from .30 to .37, so
  // no two can be merged into one.
  for (int i = 0; i < 8; ++i) {
    devices_->devices.push_back(
        Device("aa:bb:cc:00:01:0" + std::to_string(i), "192.168.1." + std::to_string(30 + i)));
  }
  auto a = Start();
  a->preparePreflight(base::Context::Background());
  std::vector<model::LocalDevice> devices = a->NetworkDevices();
  ASSERT_EQ(devices.size(), 8u);

  std::atomic<bool> stop = false;
  std::vector<std::thread> refreshers;
  for (int t = 0; t < 2; ++t) {
    refreshers.emplace_back([&] {
      // The count bounds the work, and the flag ends it early once the updates are done.
      for (int i = 0; i < 50 && !stop; ++i) a->preparePreflight(base::Context::Background());
    });
  }
  std::vector<std::thread> users;
  for (size_t d = 0; d < devices.size(); ++d) {
    // The index is captured by value because the loop changes it while the thread runs. Each
    // thread updates its own device, so a lost value can only come from another save writing back
    // an older copy of the file.
    users.emplace_back([&, d] {
      for (int round = 0; round < 5; ++round) {
        auto r = a->UpdateNetworkDevice(
            devices[d].ObservationID,
            "device " + std::to_string(d) + " round " + std::to_string(round),
            round % 2 ? "KNOWN" : "TRUSTED");
        EXPECT_FALSE(r.Error);
      }
    });
  }
  // The updating threads are joined first and the refreshers stopped afterwards, so refreshes can
  // overlap the updates up to the last round.
  for (auto& t : users) t.join();
  stop = true;
  for (auto& t : refreshers) t.join();

  for (const auto& d : a->NetworkDevices()) {
    // Devices are matched by id, as the order of the list may differ from the first reading. An id
    // that is not found gives the list's size, which the next assertion rejects.
    size_t i = static_cast<size_t>(
        std::find_if(devices.begin(), devices.end(),
                     [&](const auto& x) { return x.ObservationID == d.ObservationID; }) -
        devices.begin());
    ASSERT_LT(i, devices.size());
    // Rounds run from 0 to 4. The last is even, so the state set last is TRUSTED and the name ends
    // in "round 4".
    EXPECT_EQ(d.UserAssignedName, "device " + std::to_string(i) + " round 4");
    EXPECT_EQ(d.TrustState, "TRUSTED");
  }
}

TEST_F(AppTest, ThePresenceMonitorRefreshesAndSkipsWhileARunGoes) {
  auto a = Start(/*window=*/true);
  validator_->Release();
  EXPECT_TRUE(a->refreshPresence());
  ASSERT_EQ(Events(kEventPresence).size(), 1u);
  networkinventory::NetworkPresenceOverview o;
  ASSERT_FALSE(base::json::Unmarshal(Events(kEventPresence)[0].payload, &o));
  EXPECT_EQ(o.VisibleNow, 2);
  EXPECT_EQ(o.NeedsReview, 2);
  EXPECT_EQ(LogRecord("network_presence_refresh"),
            R"("msg":"network_presence_refresh","visible":2,"needs_review":2})");

  // During a run a tick does nothing and sends nothing.
  bool skipped = false;
  onRunEvent_ = [&](const service::ProgressEvent& e) {
    // Called from inside the run, so refreshPresence has to return false at once; waiting for the
    // run to finish would block it for good.
    if (e.Type == service::kTestStarted) skipped = !a->refreshPresence();
  };
  a->StartTest({"quick", ""});
  EXPECT_TRUE(skipped);
  EXPECT_EQ(Events(kEventPresence).size(), 1u);

  // The monitor started with the application: refreshes keep coming until
  // the application ends.
  a.reset();
  App b(hooks_);
  b.emitter = Capture();
  b.startup(base::Context::Background());
  // One presence event is left over from the first application, so three means the monitor has
  // refreshed at least twice.
  ASSERT_TRUE(testutil::WaitFor([&] { return Events(kEventPresence).size() >= 3; }));
}

// A final .json in either letter case is replaced by the suffix and a lower-case .json. Only that
// last part goes, so archive.tar.json keeps its .tar, and a dot in a folder's name, as in
// my.reports/report, is not taken for an extension.
TEST(AppPaths, RediagnosedPaths) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"r/kestrovan-20250101-120000.json", "r/kestrovan-20250101-120000-rediagnosed.json"},
      {"r/kestrovan-20250101-120000-rediagnosed.json",
       "r/kestrovan-20250101-120000-rediagnosed-rediagnosed.json"},
      {"r/report", "r/report-rediagnosed.json"},
      {"my.reports/report", "my.reports/report-rediagnosed.json"},
      {"r/archive.tar.json", "r/archive.tar-rediagnosed.json"},
      {"report.JSON", "report-rediagnosed.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(RediagnosedPath(c.path), c.want) << c.path;
}

// Backslashes become slashes and a drive letter gets a slash before it, while its colon stays.
// Characters with a meaning of their own in an address are escaped, so /srv/100%/#1? becomes
// /srv/100%25/%231%3F.
TEST(AppPaths, FileAddresses) {
  struct Case {
    std::string folder, want;
  } cases[] = {
      {"C:\\Users\\Ann\\AppData\\Roaming\\Ardwen Kestrovan\\reports",
       "file:///C:/Users/Ann/AppData/Roaming/Ardwen%20Kestrovan/reports"},
      {"/home/ann/.config/Ardwen Kestrovan/reports",
       "file:///home/ann/.config/Ardwen%20Kestrovan/reports"},
      {"/srv/100%/#1?", "file:///srv/100%25/%231%3F"},
      {"", "file:///"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileAddress(c.folder), c.want) << c.folder;
}

TEST_F(AppTest, AcceptanceModeSwitch) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    bool want;
  } cases[] = {
      {{"--acceptance-full"}, "1", true},
      {{"--acceptance-full"}, nullptr, false},
      {{"--acceptance-full"}, "true", false},
      {{"--acceptance-full", "x"}, "1", false},
      {{}, "1", false},
      {{"--acceptance"}, "1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAcceptanceRun(c.args, c.env), c.want)
        << c.args.size() << " " << (c.env ? c.env : "-");
  }
}

TEST_F(AppTest, AcceptanceRunPrintsOneLineAndItsStatus) {
  validator_->Release();
  struct Case {
    std::string name;
    std::function<void()> setup;
    int status;
  } cases[] = {
      {"complete", [] {}, 0},
      {"no targets", [&] { std::remove((tmp_ / "targets.json").c_str()); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    // Made after the row's setup, and handed to RunAcceptance without calling initialize first.
    App a(hooks_);
    a.emitter = Capture();
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    int status = RunAcceptance(a, out);
    // The stream's buffer and length are settled once it is closed, so the text is read after
    // this. The buffer then belongs to the caller and has to be freed.
    std::fclose(out);
    std::string line(buf, len);
    free(buf);
    EXPECT_EQ(status, c.status);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // The first newline is also the last character, so the output is exactly one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    std::vector<std::string> keys;
    base::JsonReader rd(line);
    ASSERT_TRUE(rd.BeginObject());
    std::string_view k;
    while (rd.NextKey(&k)) {
      keys.emplace_back(k);
      // Steps over the value, whatever its type, to reach the next key. The keys are collected in
      // the order written, and that order is part of what is checked.
      rd.Skip();
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"completionStatus", "error", "finishedAt", "path",
                                              "startedAt", "version"}));
    EXPECT_NE(line.find(R"("version":"0.3.8-beta")"), std::string::npos);
    if (c.status == 0) {
      EXPECT_NE(line.find(R"("completionStatus":"COMPLETE","error":null,)"), std::string::npos)
          << line;
    } else {
      EXPECT_NE(line.find(R"("error":{"Code":"DIAGNOSTIC_FAILED","Message":)"), std::string::npos)
          << line;
    }
    // Moves the clock so that a later run would not share the report name of this one.
    Advance(base::Seconds(1));
  }
  EXPECT_TRUE(Events().empty());
}

}  // namespace
}  // namespace kestrovan::app
