// Start-up, shutdown, events and background tasks of the application.
#include "app/app.h"

#include "app/platform.h"
#include "base/files.h"
#include "base/format.h"
#include "targets/targets.h"

namespace kestrovan::app {

// Builds the default hooks, then runs the application's life around them. The constructor sets up
// a standard error logger and a cancellable context; openFiles replaces both and fills in the
// paths, so it comes before anything that reads settings. Background tasks run on detached threads
// counted in tasks_, which the destructor waits on.
Hooks SystemHooks() {
  Hooks h;
  h.configDir = UserConfigDir;
  h.findTargets = [] { return targets::FindTargets(); };
  h.makeRunner = service::NewRunner;
  h.makeReadiness = [](const std::string& targets) { return probereadiness::New(targets); };
  h.openExternal = OpenWithDefaultHandler;
  h.now = [] { return base::Time::Now(); };
  return h;
}

App::App(Hooks hooks) : hooks_(std::move(hooks)), logger_(base::Logger::StandardError()) {
  std::tie(ctx_, endTasks_) = base::WithCancel(base::Context::Background());
}

App::~App() {
  // Background tasks watch the context; wait until the last has returned,
  // since each of them uses this object.
  endTasks_();
  std::unique_lock lock(tasksMu_);
  tasksDone_.wait(lock, [this] { return tasks_ == 0; });
}

void App::startBackground(std::function<void()> fn) {
  {
    // Counted before the thread exists, so a destructor running right after this call cannot see
    // zero and leave early.
    std::lock_guard lock(tasksMu_);
    ++tasks_;
  }
  std::thread([this, fn = std::move(fn)] {
    // An exception leaving fn would end the process, as nothing catches it on this thread.
    fn();
    std::lock_guard lock(tasksMu_);
    --tasks_;
    // Notifying under the lock keeps the destructor from freeing tasksDone_ during the call.
    tasksDone_.notify_all();
  }).detach();
}

void App::openFiles(const base::Context& ctx) {
  // From here endTasks_ cancels this context and not the constructor's, so tasks must start
  // afterwards.
  std::tie(ctx_, endTasks_) = base::WithCancel(ctx);
  auto dir = hooks_.configDir();
  folder_ = dir.ok() ? base::JoinPath(dir.value(), kConfigFolderName) : kConfigFolderName;
  settingsPath_ = base::JoinPath(folder_, "settings.json");
  inventoryPath_ = base::JoinPath(folder_, "network-inventory.json");
  targetsPath_ = hooks_.findTargets();
  // Without a folder the log goes to standard error and the rest carries on.
  (void)base::MkdirAll(folder_, 0700);
  auto log = base::Logger::Open(base::JoinPath(folder_, "desktop.log"), 0600);
  if (log.ok()) logger_ = std::move(log).value();
}

void App::useFiles(const base::Context& ctx) {
  headless = true;
  openFiles(ctx);
  probeReady_ = hooks_.makeReadiness(targetsPath_);
}

void App::initialize(const base::Context& ctx) {
  openFiles(ctx);
  logger_->Info("app_start", {{"version", kVersion}});
  probeReady_ = hooks_.makeReadiness(targetsPath_);
  std::string probe = loadSettings().ProbeID;
  probeReady_->MarkChecking(probe);
  // The probe is captured by value because the task can outlive this call.
  if (!headless) startBackground([this, probe] { refreshProbe(probe); });
}

void App::startup(const base::Context& ctx) {
  initialize(ctx);
  startBackground([this] { monitorPresence(); });
}

void App::shutdown(const base::Context&) {
  // Only the test is cancelled here; background tasks are waited for in the destructor.
  CancelTest();
  logger_->Info("app_stop", {{"version", kVersion}});
}

void App::emit(const std::string& event, const std::string& payload) {
  if (headless || !emitter) return;
  emitter(event, payload);
}

std::string App::reportFolder() {
  std::string folder = loadSettings().ReportFolder;
  return folder.empty() ? desktop::DefaultSettings(folder_).ReportFolder : folder;
}

desktop::Settings App::loadSettings() {
  // Only the first half of the pair is kept, so callers get settings without word of a failed
  // load.
  return desktop::LoadSettings(settingsPath_).first;
}

}  // namespace kestrovan::app
