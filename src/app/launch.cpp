// Starting and cancelling a diagnostic on the page's behalf, the hand-over
// of a recent preflight, and the headless acceptance mode.
#include <cstring>

#include "app/app.h"
#include "app/options.h"
#include "base/json.h"

namespace kestrovan::app {

namespace {

// Builds the events sent before the runner takes over. Elapsed time comes from the monotonic
// clock, so a change of the wall clock during a run cannot distort it: `started` 1500 ms ago gives
// ElapsedMS 1500.
service::ProgressEvent Preparing(const std::string& type, const std::string& stage,
                                 const std::string& message, base::MonoTime started,
                                 const base::Time& at) {
  service::ProgressEvent e;
  e.Type = type;
  e.Stage = stage;
  e.Message = message;
  e.CompletedStages = 0;
  e.TotalStages = 1;
  e.ElapsedMS =
      std::chrono::duration_cast<std::chrono::milliseconds>(base::MonoNow() - started).count();
  e.At = at;
  return e;
}

}  // namespace

// Runs one diagnostic and returns when it has ended. A non-null `cancel_` marks the application as
// busy, so setting and clearing it under `mu_` is what keeps two runs apart.
RunResponse App::StartTest(const RunRequest& request) {
  base::MonoTime started = base::MonoNow();
  base::Context runCtx = base::Context::Background();
  {
    std::lock_guard lock(mu_);
    // This returns before `idle` exists, so a refused call cannot clear the `cancel_` of the run
    // in progress.
    if (cancel_) return RunResponse{{}, "", service::BusyError()};
    base::CancelFunc cancel;
    std::tie(runCtx, cancel) = base::WithCancel(ctx_);
    cancel_ = std::move(cancel);
  }
  // Whatever happens below, the application is idle again afterwards.
  struct Idle {
    App* app;
    ~Idle() {
      base::CancelFunc cancel;
      {
        // The function is moved out under the lock but called after the inner block has released
        // it, so no cancellation work runs here while `mu_` is held.
        std::lock_guard lock(app->mu_);
        cancel = std::move(app->cancel_);
        // A move does not promise an empty source. The assignment does, and StartTest and
        // CancelTest both test `cancel_`.
        app->cancel_ = nullptr;
      }
      if (cancel) cancel();  // releases the run's context
    }
  } idle{this};

  // Read once, so the readiness check and the run's options use the same probe even if the
  // settings are saved meanwhile.
  desktop::Settings settings = loadSettings();
  logger_->Info("diagnostic_start",
                {{"profile", request.Profile}, {"website", !request.Website.empty()}});
  auto progress = [this](const service::ProgressEvent& e) {
    emit(kEventProgress, base::json::Marshal(e, 0));
  };
  progress(Preparing(service::kTestStarted, "PREPARING", "Berei die diagnose voor…", started,
                     hooks_.now()));
  progress(Preparing(service::kStageStarted, "PROBE_READINESS",
                     "Kontroleer die Johannesburg-toetsbediener…", started, hooks_.now()));
  // The status goes to the page as an event. The returned value is not used, so an unready probe
  // does not stop the run.
  refreshProbe(settings.ProbeID);

  service::Runner runner = hooks_.makeRunner(progress);
  std::optional<service::PreflightResult> preflight = consumePreflight();
  if (!preflight) {
    progress(Preparing(service::kStageStarted, "LOCAL_DISCOVERY",
                       "Skandeer die plaaslike netwerk. Dit neem gewoonlik 20–30 sekondes…",
                       started, hooks_.now()));
    // Discovery runs under `runCtx`, so CancelTest reaches this step as well as the measurements.
    preflight = preparePreflight(runCtx).first;
  }

  RunInput input;
  input.Profile = request.Profile;
  input.Website = request.Website;
  input.TargetsFile = targetsPath_;
  input.Preflight = std::move(preflight);
  service::Options o =
      RunOptions(settings, desktop::DefaultSettings(folder_).ReportFolder, std::move(input));
  // Copied because `o` is moved into the same call that needs the address.
  std::string website = o.Website;
  service::RunResult res = website.empty() ? runner.Run(runCtx, std::move(o))
                                           : runner.RunWebsite(runCtx, website, std::move(o));

  logger_->Info("diagnostic_end", {{"profile", request.Profile},
                                   {"status", res.Report.CompletionStatus},
                                   {"error", res.Err ? res.Err.message() : "<nil>"},
                                   {"report", res.Path}});
  if (!res.Warning.empty()) logger_->Warn("report_saved_elsewhere", {{"warning", res.Warning}});
  // The report and path are moved out here, so the log lines have to read them first. Both are
  // returned even when there is an error.
  return RunResponse{std::move(res.Report), std::move(res.Path), service::MapError(res.Err)};
}

// Only signals. `cancel_` stays set until StartTest unwinds, so a new run is still refused as busy
// until the cancelled one has returned.
void App::CancelTest() {
  std::lock_guard lock(mu_);
  if (!cancel_) return;
  logger_->Info("diagnostic_cancel");
  cancel_();
}

// Hands the stored preflight out at most once, so each later run needs a newer one or its own
// discovery.
std::optional<service::PreflightResult> App::consumePreflight() {
  std::lock_guard lock(mu_);
  // An age equal to the limit still counts as fresh: with a limit of 60 s, 60 s passes and 61 s
  // does not.
  if (!pendingPreflight_ || hooks_.now().Sub(pendingAt_) > hooks_.preflightFresh) {
    return std::nullopt;
  }
  std::optional<service::PreflightResult> out = std::move(pendingPreflight_);
  // A moved-from optional still holds a value. Without the reset the next call would hand out the
  // emptied result.
  pendingPreflight_.reset();
  return out;
}

// The switch must be the only argument and the variable exactly "1"; "true" or an extra argument
// gives false. The null test has to precede strcmp.
bool IsAcceptanceRun(const std::vector<std::string>& args, const char* env_run) {
  return args.size() == 1 && args[0] == "--acceptance-full" && env_run != nullptr &&
         std::strcmp(env_run, "1") == 0;
}

namespace {

// The acceptance mode's one line; keys in alphabetical order.
struct AcceptanceLine {
  std::string CompletionStatus;
  std::optional<service::UserError> Error;
  base::Time FinishedAt;
  std::string Path;
  base::Time StartedAt;
  std::string Version;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(
        F("completionStatus", &AcceptanceLine::CompletionStatus),
        F("error", &AcceptanceLine::Error), F("finishedAt", &AcceptanceLine::FinishedAt),
        F("path", &AcceptanceLine::Path), F("startedAt", &AcceptanceLine::StartedAt),
        F("version", &AcceptanceLine::Version));
  }
};

}  // namespace

int RunAcceptance(App& app, FILE* out) {
  app.headless = true;
  app.initialize(base::Context::Background());
  // The empty website makes StartTest take the plain run, not the website run.
  RunResponse res = app.StartTest(RunRequest{"full", ""});
  app.shutdown(base::Context::Background());
  AcceptanceLine line{res.Report.CompletionStatus, res.Error, res.Report.FinishedAt, res.Path,
                      res.Report.StartedAt,        kVersion};
  std::fprintf(out, "%s\n", base::json::Marshal(line, 0).c_str());
  std::fflush(out);
  // The exit code follows the error alone; the JSON line is printed in both cases.
  return res.Error ? 1 : 0;
}

}  // namespace kestrovan::app
