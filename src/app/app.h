// The application object: what the desktop page calls and listens to.
// Every operation the page may call is registered by name in one table
// (operations()) of functions from the JSON argument array to a JSON
// result, which the window shell and the browser-test host serve alike;
// events go out through one seam (emit). Nothing here knows about windows.
//
// Threads: the shell runs each call on a thread of its own, so StartTest
// blocks only its caller while CancelTest, the readiness checks and the
// presence monitor run beside it. `mu_` guards the running run's cancel
// handle and the pending preflight and is never held while measuring. The
// inventory file's load-change-save sequences are serialised by
// networkinventory::InventoryLock. Background tasks (the start-up probe check, the
// presence monitor and RefreshProbe's checks) end when the application's
// context ends; the destructor ends it and waits for them.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/record.h"
#include "base/time.h"
#include "desktop/reports.h"
#include "desktop/settings.h"
#include "model/model.h"
#include "model/report.h"
#include "networkinventory/inventory.h"
#include "probereadiness/probereadiness.h"
#include "service/events.h"
#include "service/runner.h"

namespace kestrovan::app {

inline constexpr const char* kVersion = model::kAgentVersion;
inline constexpr const char* kConfigFolderName = "Ardwen Kestrovan";

// Event names.
inline constexpr const char* kEventProgress = "diagnostic-progress";
inline constexpr const char* kEventReadiness = "probe-readiness";
inline constexpr const char* kEventDiscovery = "discovery-progress";
inline constexpr const char* kEventPresence = "network-presence-updated";

struct RunRequest {
  std::string Profile;
  std::string Website;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("Profile", &RunRequest::Profile), F("Website", &RunRequest::Website));
  }
};

struct RunResponse {
  model::Report Report;
  std::string Path;
  std::optional<service::UserError> Error;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("report", &RunResponse::Report), F("path", &RunResponse::Path),
                           F("error", &RunResponse::Error, kOmitEmpty));
  }
};

struct Readiness {
  bool Ready = false;
  model::NetworkInfo Network;
  probereadiness::Status Probe;
  std::optional<service::UserError> Error;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("ready", &Readiness::Ready), F("network", &Readiness::Network),
                           F("probe", &Readiness::Probe),
                           F("error", &Readiness::Error, kOmitEmpty));
  }
};

struct NetworkDeviceUpdateResponse {
  model::LocalDevice Device;
  std::optional<service::UserError> Error;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("device", &NetworkDeviceUpdateResponse::Device),
                           F("error", &NetworkDeviceUpdateResponse::Error, kOmitEmpty));
  }
};

// Where the evidence document of a report was written, or why it was not.
struct EvidenceResponse {
  std::string Path;
  std::optional<service::UserError> Error;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("path", &EvidenceResponse::Path),
                           F("error", &EvidenceResponse::Error, kOmitEmpty));
  }
};

// A bound operation: the page's argument array (JSON text) in, the result
// (JSON text) out. An error means the call itself was malformed (wrong
// number or kind of arguments); the page sees it as a rejected call.
using Operation = std::function<base::Result<std::string>(std::string_view args)>;
using Operations = std::map<std::string, Operation, std::less<>>;

// The elements of a JSON argument array, each as its JSON text ("null" or
// nothing: no arguments).
base::Result<std::vector<std::string_view>> SplitArguments(std::string_view args);

// Hands an event (name, JSON payload text) to the page.
using Emitter = std::function<void(const std::string& event, const std::string& payload)>;

// What the application takes from its surroundings; tests replace parts.
struct Hooks {
  // The user's configuration directory (the folder "Ardwen Kestrovan" goes
  // in it); an error leaves the folder relative to the working directory.
  std::function<base::Result<std::string>()> configDir;
  // The targets file's path.
  std::function<std::string()> findTargets;
  // A runner with the given event sink (measurements, device discovery and
  // traffic counters of the platform by default).
  std::function<service::Runner(service::EventSink)> makeRunner;
  // The readiness service for the targets file.
  std::function<std::unique_ptr<probereadiness::Service>(const std::string& targets)> makeReadiness;
  // Opens an address with the system's default handler.
  std::function<void(const std::string& url)> openExternal;
  std::function<base::Time()> now;
  // Presence monitor: first refresh, interval, deadline of each refresh.
  base::Duration presenceDelay = base::Seconds(45);
  base::Duration presenceInterval = base::Seconds(600);
  base::Duration presenceDeadline = base::Seconds(25);
  // How long a preflight made on the user's request stays pending.
  base::Duration preflightFresh = base::Seconds(30);
  // How long Readiness waits for network discovery.
  base::Duration readinessTimeout = base::Seconds(2);
};

// The platform's hooks.
Hooks SystemHooks();

class App {
 public:
  explicit App(Hooks hooks = SystemHooks());
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Start-up and shutdown hooks of the window shell.
  void startup(const base::Context& ctx);
  void initialize(const base::Context& ctx);
  void shutdown(const base::Context& ctx);
  // Sends an event to the page unless headless.
  void emit(const std::string& event, const std::string& payload);

  // The application's files and log without the rest of initialize: the
  // command line works on the same files this way (no "app_start", no
  // background task, nothing sent anywhere).
  void useFiles(const base::Context& ctx);

  // ---- bound operations ----
  RunResponse StartTest(const RunRequest& request);
  void CancelTest();
  Readiness GetReadiness();
  probereadiness::Status RefreshProbe();
  service::PreflightResult Preflight();
  std::optional<std::vector<desktop::ReportSummary>> Reports();
  RunResponse LoadReport(const std::string& path);
  RunResponse Rediagnose(const std::string& path);
  // Writes the evidence document for the provider beside the saved report
  // at `path` (evidence::DefaultPath) and opens it in the system's viewer.
  EvidenceResponse ExportEvidence(const std::string& path);
  void OpenReportFolder();
  desktop::Settings GetSettings();
  std::optional<service::UserError> PutSettings(const desktop::Settings& settings);
  std::string Version() const { return kVersion; }
  std::string DebugInfo() const;
  std::vector<model::LocalDevice> NetworkDevices();
  networkinventory::NetworkPresenceOverview NetworkPresence();
  NetworkDeviceUpdateResponse UpdateNetworkDevice(const std::string& id, const std::string& name,
                                                  const std::string& state);

  // Every bound operation by the name the page calls it with.
  Operations operations();

  // ---- internal steps, public for the command line and tests ----
  probereadiness::Status refreshProbe(const std::string& probe_id);
  std::optional<service::PreflightResult> consumePreflight();
  // Network and device discovery, merged into the inventory file; the
  // error is the discoveries' first (the result says what else failed).
  std::pair<service::PreflightResult, base::Error> preparePreflight(const base::Context& ctx);
  // The presence monitor's loop; returns when the application's context ends.
  void monitorPresence();
  // One refresh of the monitor; false when skipped because a run is going.
  bool refreshPresence();
  // The one way the settings file changes (PutSettings, the command line):
  // under the file's lock, loads it, lets `change` change the record and
  // saves ApplyUserSettings of the result. A default profile other than
  // quick or full (in any letter case; the error Is
  // desktop::ErrUnknownProfile) is refused, as is a file that does not
  // load; nothing is saved then.
  base::Error changeSettings(const std::function<void(desktop::Settings&)>& change);

  // Where events go (the shell's seam); none: events are dropped.
  Emitter emitter;
  bool headless = false;

  const std::string& configFolder() const { return folder_; }
  const std::string& settingsPath() const { return settingsPath_; }
  const std::string& inventoryPath() const { return inventoryPath_; }
  const std::string& targetsPath() const { return targetsPath_; }
  // Where runs save and the report list looks: the settings' report folder,
  // or the default one when the settings name none. The command line uses
  // it too, so the window lists what the command line saved.
  std::string reportFolder();

 private:
  desktop::Settings loadSettings();
  void openFiles(const base::Context& ctx);
  void startBackground(std::function<void()> fn);

  Hooks hooks_;
  // The application context (the shell's, made cancellable so the
  // destructor can end the background tasks).
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc endTasks_;

  std::mutex mu_;
  base::CancelFunc cancel_;
  std::optional<service::PreflightResult> pendingPreflight_;
  base::Time pendingAt_;

  std::string folder_, settingsPath_, targetsPath_, inventoryPath_;
  std::unique_ptr<probereadiness::Service> probeReady_;
  std::unique_ptr<base::Logger> logger_;

  std::mutex tasksMu_;
  std::condition_variable tasksDone_;
  int tasks_ = 0;  // background tasks still running
};

// Where a re-diagnosed copy of `path` is saved: the path without its
// extension (from the last "." of the final element), then
// "-rediagnosed.json".
std::string RediagnosedPath(const std::string& path);
// The address that opens `path` (a folder in the file manager, a document
// in its viewer): "file:///" and the path with forward slashes (without the
// leading slash of an absolute POSIX path), bytes an address cannot hold
// escaped.
std::string FileAddress(std::string path);

// The headless acceptance mode: when `args` (without the program name) is
// exactly {"--acceptance-full"} and `env_run` is exactly "1".
bool IsAcceptanceRun(const std::vector<std::string>& args, const char* env_run);
// Runs it on `app`: prints one JSON line to `out` and returns the exit status.
int RunAcceptance(App& app, FILE* out);

}  // namespace kestrovan::app
