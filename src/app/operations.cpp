// The small bound operations: readiness, reports, settings, texts; and
// the table through which the page calls every operation by name.
#include <algorithm>

#include "app/app.h"
#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/platform.h"
#include "consumer/consumer.h"
#include "evidence/evidence.h"
#include "model/model.h"

namespace kestrovan::app {

// A constant answer: the operation that returns it measures nothing.
inline constexpr const char* kBandwidthUnavailable =
    "Unavailable with the current network configuration.";

// Discovers the network now but takes the probe's status from the cache, so it never waits for a
// probe check. Ready depends on discovery alone; an unready probe shows only in `Probe`.
Readiness App::GetReadiness() {
  Readiness out;
  auto [ctx, cancel] = base::WithTimeout(ctx_, hooks_.readinessTimeout);
  auto [network, err] = hooks_.makeRunner(nullptr).Measure.Discover(ctx);
  // Frees the timeout's context as soon as Discover has returned, without waiting for the time
  // limit.
  cancel();
  out.Network = std::move(network);
  if (err) out.Error = service::MapError(err);
  out.Probe = probeReady_->GetCachedStatus(loadSettings().ProbeID);
  out.Ready = !err;
  return out;
}

// Validates the probe on the calling thread, then logs the change and sends the new status to the
// page. StartTest calls it directly, RefreshProbe from a background task.
probereadiness::Status App::refreshProbe(const std::string& probe_id) {
  // Read ahead of the validation, or the log could show the new state as both "from" and "to".
  probereadiness::Status before = probeReady_->GetCachedStatus(probe_id);
  probereadiness::Status now = probeReady_->ValidateProbe(ctx_, probe_id);
  logger_->Info("probe_readiness_transition", {{"probe_id", probe_id},
                                               {"from", before.State},
                                               {"to", now.State},
                                               {"failure_category", now.FailureCategory},
                                               {"warning", now.Warning}});
  emit(kEventReadiness, base::json::Marshal(now, 0));
  return now;
}

// Returns without waiting for the validation; its outcome reaches the page later, through the
// event refreshProbe emits.
probereadiness::Status App::RefreshProbe() {
  std::string probe = loadSettings().ProbeID;
  // Marked before the task starts. The other way round, a quick task's result could be overwritten
  // by the checking state.
  probeReady_->MarkChecking(probe);
  emit(kEventReadiness, base::json::Marshal(probeReady_->GetCachedStatus(probe), 0));
  // `probe` is captured by value because this function may have returned before the task runs.
  startBackground([this, probe] { refreshProbe(probe); });
  // Usually the checking state, but already the final one if the task finished first.
  return probeReady_->GetCachedStatus(probe);
}

// Runs discovery for the devices page and keeps a copy, which StartTest can use in place of its
// own discovery. It runs under `ctx_` and never sets `cancel_`, so CancelTest does not end it.
service::PreflightResult App::Preflight() {
  // Sent directly: the devices page shows them also in headless tests.
  auto progress = [this](const char* message) {
    if (!emitter) return;
    // The payload is an object with one key, such as {"message":"Merging observations..."}.
    std::string payload;
    base::JsonWriter w(&payload, 0);
    w.BeginObject();
    w.Key("message");
    w.String(message);
    w.EndObject();
    emitter(kEventDiscovery, payload);
  };
  progress("Discovering neighbors...");
  auto result = preparePreflight(ctx_).first;
  progress("Merging observations...");
  {
    // consumePreflight reads the result and its time as a pair, so both change under one lock. The
    // time is taken after discovery, so its duration does not count against freshness.
    std::lock_guard lock(mu_);
    pendingPreflight_ = result;
    pendingAt_ = hooks_.now();
  }
  progress("Updating security observations...");
  return result;
}

// A folder that cannot be listed and one without reports give the same answer: no value, which
// Encode turns into null. The page therefore never gets an empty array here.
std::optional<std::vector<desktop::ReportSummary>> App::Reports() {
  auto list = desktop::ListReports(reportFolder());
  if (!list.ok() || list.value().empty()) return std::nullopt;
  return std::move(list).value();
}

namespace {

// Reads and decodes the saved report at `path`; `bytes` keeps the file as
// read.
std::optional<service::UserError> ReadSaved(const std::string& path, model::Report* report,
                                            std::string* bytes) {
  // Reading and decoding fail with different user errors. `report` and `bytes` are written only
  // after both have succeeded, so a failure leaves the caller's values as they were.
  auto data = desktop::ReadReportFile(path);
  if (!data.ok()) return service::MapError(data.error());
  auto decoded = model::DecodeSavedReport(data.value());
  if (!decoded.ok()) return service::ReportInvalidError(decoded.error());
  *report = std::move(decoded).value();
  *bytes = std::move(data).value();
  return std::nullopt;
}

}  // namespace

// Path is filled only on success, so an empty Path goes with an Error.
RunResponse App::LoadReport(const std::string& path) {
  RunResponse out;
  std::string bytes;
  out.Error = ReadSaved(path, &out.Report, &bytes);
  if (!out.Error) out.Path = path;
  return out;
}

// Writes the evidence file for a saved report and then opens it. Rendering takes the decoded
// report and the file's bytes as read, which is why ReadSaved returns both.
EvidenceResponse App::ExportEvidence(const std::string& path) {
  EvidenceResponse out;
  model::Report report;
  std::string bytes;
  out.Error = ReadSaved(path, &report, &bytes);
  if (out.Error) return out;
  std::string target = evidence::DefaultPath(path);
  // An atomic write leaves no half-written file under the target name. Mode 0644 lets the owner
  // write and others read.
  if (auto err = base::WriteFileAtomic(target, evidence::Render(report, bytes), 0644)) {
    out.Error = service::MapError(err);
    return out;
  }
  logger_->Info("evidence_exported", {{"report", path}, {"evidence", target}});
  // Reached only after a successful write, so a failed export opens nothing.
  hooks_.openExternal(FileAddress(target));
  out.Path = target;
  return out;
}

// Replaces the extension: "/r/x.json" gives "/r/x-rediagnosed.json". A dot before the last slash
// belongs to a folder, so "/a.b/x" gives "/a.b/x-rediagnosed.json". Without any dot the suffix is
// simply appended.
std::string RediagnosedPath(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.rfind('.');
  std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                         ? path.substr(0, dot)
                         : path;
  return stem + "-rediagnosed.json";
}

// Diagnoses a saved report again and saves the result beside it. The target name always differs
// from `path`, so the source file is kept; repeating the call writes to the same target again.
RunResponse App::Rediagnose(const std::string& path) {
  RunResponse loaded = LoadReport(path);
  if (loaded.Error) return loaded;
  RunResponse out;
  out.Report = hooks_.makeRunner(nullptr).DiagnoseExisting(std::move(loaded.Report));
  std::string target = RediagnosedPath(path);
  if (auto err = service::Save(target, out.Report)) {
    // The new report is still returned when saving fails, with the error set and Path empty.
    out.Error = service::MapError(err);
    return out;
  }
  out.Path = target;
  return out;
}

std::string FileAddress(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  size_t start = path.find_first_not_of('/');
  path.erase(0, start == std::string::npos ? path.size() : start);
  std::string out = "file:///";
  static const char* hex = "0123456789ABCDEF";
  // Unsigned, so bytes above 0x7f compare as large values and index `hex` correctly; a signed char
  // could be negative.
  for (unsigned char c : path) {
    // Works byte by byte: a UTF-8 "é" becomes "%C3%A9". A percent sign is escaped too, so a name
    // containing "%20" becomes "%2520" and still means the same file.
    if (c <= ' ' || c >= 0x7f || c == '%' || c == '#' || c == '?' || c == '"') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void App::OpenReportFolder() {
  hooks_.openExternal(FileAddress(reportFolder()));
}

desktop::Settings App::GetSettings() {
  return loadSettings();
}

std::optional<service::UserError> App::PutSettings(const desktop::Settings& settings) {
  // The page's record replaces the user's fields; the rest are the program's.
  base::Error err = changeSettings([&](desktop::Settings& s) { s = settings; });
  // An unknown profile gets its own error for the page; other failures go through the general
  // mapping.
  if (err.Is(desktop::ErrUnknownProfile())) return service::SettingsError();
  return service::MapError(err);
}

// Runs `change` on the settings inside UpdateSettings, then checks and merges the outcome. An
// error returned from the inner function is how a bad profile is refused.
base::Error App::changeSettings(const std::function<void(desktop::Settings&)>& change) {
  return desktop::UpdateSettings(settingsPath_, [&](desktop::Settings& s) {
    // Copied first, since `change` may overwrite the whole record, as PutSettings does.
    desktop::Settings current = s;
    change(s);
    if (desktop::CanonicalProfile(s.DefaultProfile).empty()) {
      return base::Error::Wrap(base::Format("%s: defaultProfile: expected quick or full, got %q",
                                            settingsPath_, s.DefaultProfile),
                               desktop::ErrUnknownProfile());
    }
    // Merges the changed record with the one before it, so `change` does not have to preserve the
    // program's own fields.
    s = desktop::ApplyUserSettings(current, s);
    return base::Error();
  });
}

std::string App::DebugInfo() const {
  return base::Format("targets=%s settings=%s", targetsPath_, settingsPath_);
}

// ---- the operation table ----

base::Result<std::vector<std::string_view>> SplitArguments(std::string_view args) {
  // Cuts the array into the raw text of its elements without decoding them: `[1, "a"]` gives `1`
  // and `"a"`. The views point into `args`, so that text must outlive them.
  std::vector<std::string_view> out;
  base::JsonReader rd(args);
  if (rd.Peek() == base::JsonReader::Type::kNull) return out;  // no arguments at all
  if (!rd.BeginArray()) return base::Error("arguments: expected a JSON array: " + rd.error());
  while (rd.NextElement()) {
    rd.Peek();  // skips the white space before the element
    size_t start = rd.offset();
    // A malformed element ends the loop; the check after it reports the reader's error.
    if (!rd.Skip()) break;
    out.push_back(args.substr(start, rd.offset() - start));
  }
  // Also refuses text after a complete array, such as `[1] 2`.
  if (rd.failed() || !rd.AtEnd()) {
    return base::Error("arguments: " + (rd.failed() ? rd.error() : "text after the array"));
  }
  return out;
}

namespace {

template <class T>
std::string Encode(const T& v) {
  return base::json::Marshal(v, 0);
}

// The overloads for optionals write an absent value as null and a present one as the bare value.
// Being more specific than the general template, they are chosen for these types.
std::string Encode(const std::optional<service::UserError>& v) {
  return v ? base::json::Marshal(*v, 0) : "null";
}

template <class T>
std::string Encode(const std::optional<std::vector<T>>& v) {
  return v ? base::json::Marshal(*v, 0) : "null";
}

template <class T>
base::Error Decode(const std::string& name, size_t index, std::string_view json, T* out) {
  base::Error err = base::json::Unmarshal(json, out);
  if (!err) return err;
  // Counts from 1 for the reader: index 0 is reported as "argument 1".
  return base::Errorf("%s: argument %d: %v", name, static_cast<int64_t>(index + 1), err);
}

template <class... Args, class Fn, size_t... I>
base::Result<std::string> Call([[maybe_unused]] const std::string& name, const Fn& fn,
                               [[maybe_unused]] const std::vector<std::string_view>& args,
                               std::index_sequence<I...>) {
  // Holds the decoded arguments by value, so a handler that takes references has something to
  // refer to until it returns.
  std::tuple<std::decay_t<Args>...> values;
  // The first error is kept and the remaining arguments are not decoded, so `fn` runs only with a
  // full set of decoded values.
  base::Error err;
  ((err = err ? err : Decode(name, I, args[I], &std::get<I>(values))), ...);
  if (err) return err;
  // A handler without a result still has to answer with valid JSON, hence the literal null.
  if constexpr (std::is_void_v<decltype(std::apply(fn, values))>) {
    std::apply(fn, values);
    return std::string("null");
  } else {
    return Encode(std::apply(fn, values));
  }
}

// Wraps `fn(Args...)` so that it takes the JSON argument array: exactly
// sizeof...(Args) elements, each decoded into its parameter's type.
template <class... Args, class Fn>
Operation Bind(const std::string& name, Fn fn) {
  // Captures copies, because the operation is stored and called long after Bind has returned.
  return [name, fn](std::string_view json) -> base::Result<std::string> {
    auto args = SplitArguments(json);
    if (!args.ok()) return base::Error(name + ": " + args.error().message());
    // Has to precede Call, which indexes `args` by parameter position without checking its length.
    if (args.value().size() != sizeof...(Args)) {
      return base::Error(base::Format("%s: expected %d arguments, got %d", name,
                                      static_cast<int64_t>(sizeof...(Args)),
                                      static_cast<int64_t>(args.value().size())));
    }
    return Call<Args...>(name, fn, args.value(), std::index_sequence_for<Args...>{});
  };
}

}  // namespace

// Builds the table from names to handlers. Most handlers capture `this`, so the table must not be
// used after the application is gone. Each name is given twice, as the key and for error messages;
// keep the two alike.
Operations App::operations() {
  Operations ops;
  // emplace does not replace an existing entry, so a repeated name would keep its first handler.
  auto add = [&](const std::string& name, Operation op) { ops.emplace(name, std::move(op)); };
  add("StartTest",
      Bind<RunRequest>("StartTest", [this](const RunRequest& r) { return StartTest(r); }));
  add("CancelTest", Bind<>("CancelTest", [this] { CancelTest(); }));
  add("Readiness", Bind<>("Readiness", [this] { return GetReadiness(); }));
  add("RefreshProbe", Bind<>("RefreshProbe", [this] { return RefreshProbe(); }));
  add("Preflight", Bind<>("Preflight", [this] { return Preflight(); }));
  add("Reports", Bind<>("Reports", [this] { return Reports(); }));
  add("LoadReport",
      Bind<std::string>("LoadReport", [this](const std::string& p) { return LoadReport(p); }));
  add("Rediagnose",
      Bind<std::string>("Rediagnose", [this](const std::string& p) { return Rediagnose(p); }));
  add("ExportEvidence", Bind<std::string>("ExportEvidence", [this](const std::string& p) {
        return ExportEvidence(p);
      }));
  add("OpenReportFolder", Bind<>("OpenReportFolder", [this] { OpenReportFolder(); }));
  add("GetSettings", Bind<>("GetSettings", [this] { return GetSettings(); }));
  add("PutSettings", Bind<desktop::Settings>("PutSettings", [this](const desktop::Settings& s) {
        return PutSettings(s);
      }));
  add("Version", Bind<>("Version", [this] { return Version(); }));
  add("DebugInfo", Bind<>("DebugInfo", [this] { return DebugInfo(); }));
  // The operating system's name, for the page's texts that name it.
  add("Platform", Bind<>("Platform", [] { return std::string(base::PlatformName()); }));
  add("ConsumerPresentation",
      Bind<model::Report>("ConsumerPresentation",
                          [](const model::Report& r) { return consumer::FromReport(r); }));
  add("PerDeviceBandwidthAvailability",
      Bind<>("PerDeviceBandwidthAvailability", [] { return std::string(kBandwidthUnavailable); }));
  add("NetworkDevices", Bind<>("NetworkDevices", [this] { return NetworkDevices(); }));
  add("NetworkPresence", Bind<>("NetworkPresence", [this] { return NetworkPresence(); }));
  // The three strings are matched by position: id, name, state.
  add("UpdateNetworkDevice",
      Bind<std::string, std::string, std::string>(
          "UpdateNetworkDevice",
          [this](const std::string& id, const std::string& name, const std::string& state) {
            return UpdateNetworkDevice(id, name, state);
          }));
  return ops;
}

}  // namespace kestrovan::app
