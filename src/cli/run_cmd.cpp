// kestrovan run: one diagnostic through the run frame, with progress on
// stderr and the report path and a summary on stdout. Ctrl-C cancels
// through the run's context; the cancelled report is still saved.
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/app.h"
#include "app/options.h"
#include "base/context.h"
#include "base/format.h"
#include "base/record.h"
#include "base/strings.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/summary.h"
#include "desktop/settings.h"
#include "model/model.h"
#include "service/runner.h"
#include "targets/targets.h"

namespace kestrovan::cli {
namespace {

constexpr const char* kUsage =
    "run [--profile quick|full] [--website URL] [--targets FILE] [--output FILE] "
    "[--probe-id ID] [--timeout DURATION] [--json]";

void PrintEvent(const service::ProgressEvent& e, bool json) {
  if (json) {
    std::string line = base::json::Marshal(e, 0);
    std::fprintf(stderr, "%s\n", line.c_str());
    return;
  }
  // The event's sentence; the codes are for --json. A target the sentence
  // does not name leads it.
  std::string line = base::Format("[%d/%d] ", e.CompletedStages, e.TotalStages);
  if (!e.Target.empty() && e.Message.find(e.Target) == std::string::npos) line += e.Target + ": ";
  line += e.Message;
  if (e.Bytes > 0) line += base::Format(" (%d bytes)", e.Bytes);
  std::fprintf(stderr, "%s\n", line.c_str());
}

// What each profile measures and how much data it may move, from the
// profiles the runner uses.
std::string ProfileNote() {
  std::string out = "Profiles:";
  for (const char* name : {"quick", "full"}) {
    service::Options o;
    o.Profile = name;
    o.QuickMaxBytes = desktop::kQuickMaxBytes;
    o.FullMaxBytes = desktop::kFullMaxBytes;
    service::profile p = service::SelectProfile(o).value();
    out += base::Format(
        " %s measures idle latency for %s and latency under load for %s, with transfers of %d "
        "bytes and at most %d bytes in each direction per probe, %d lookups per resolver and %d "
        "pings of the gateway.",
        std::string(name), base::DurationString(p.baseline), base::DurationString(p.load),
        p.bytesPerRun, p.maxBytes, static_cast<int64_t>(p.dnsRuns),
        static_cast<int64_t>(p.gatewayPings));
  }
  return out +
         " quick suits a first look and a metered line; full gives steadier figures on a fast "
         "line at the cost of more data.";
}

int Run(const std::vector<std::string>& argv) {
  app::RunInput in;
  std::string probe_id;
  bool json = false;
  Args args("run", kUsage,
            "Runs one diagnostic of this computer's internet line: the network adapter and "
            "gateway, name lookups, public services, latency and throughput against the "
            "controlled probes of the targets file, and a route trace. Progress goes to "
            "stderr; the report is saved and its path and a summary printed.");
  args.Text("profile", &in.Profile, "quick|full", "how long and how much to measure; see below",
            "the settings' defaultProfile, else quick");
  args.Text("website", &in.Website, "URL",
            "also diagnose this website (an https:// address): its name lookup, connection and "
            "response");
  args.Text("targets", &in.TargetsFile, "FILE",
            "the targets file: the probes, resolvers and services to measure",
            "targets.json in the working folder, else the one shipped with the program");
  args.Text("output", &in.OutputPath, "FILE", "save the report here",
            "a new file in the settings' report folder");
  args.Text("probe-id", &probe_id, "ID",
            "measure only the controlled probe of this id, one the targets file lists",
            "every probe the targets file enables");
  args.Duration("timeout", &in.Timeout, "the longest one measurement may take",
                base::DurationString(service::kDefaultTimeout));
  args.Flag("json", &json,
            "print progress as JSON lines on stderr and the whole report as JSON on stdout");
  args.Note(ProfileNote());
  args.Note(
      "The targets file (JSON) lists what a run measures: controlled probes (servers that "
      "answer throughput and latency tests), DNS resolvers, public services and websites. "
      "An entry it disables is skipped and the report says why.");
  args.Example("kestrovan run");
  args.Example("kestrovan run --profile full --website https://www.example.com");
  args.Example("kestrovan run --targets my-targets.json --probe-id za-jhb-01 --json");
  if (!args.Parse(argv)) return args.help() ? 0 : 2;

  service::Options given;
  given.Profile = in.Profile;
  if (!service::SelectProfile(given).ok()) {
    PrintError("run", base::Format("--profile: expected quick or full, got %q", in.Profile));
    return 2;
  }
  // The flag takes any letter case; the options take the lower-case name.
  in.Profile = base::AsciiLower(in.Profile);
  if (in.TargetsFile.empty()) in.TargetsFile = targets::FindTargets();
  if (!probe_id.empty()) {
    // A probe the file does not list is a typing error, found before
    // minutes of measuring; a listed but disabled one is the run's to note.
    auto file = targets::Load(in.TargetsFile);
    if (file.ok()) {
      auto ids = targets::ProbeIDs(file.value());
      if (std::find(ids.begin(), ids.end(), probe_id) == ids.end()) {
        PrintError("run", base::Format("--probe-id %q: %s lists no controlled probe of that id "
                                       "(it lists: %s)",
                                       probe_id, in.TargetsFile,
                                       ids.empty() ? "none" : base::Join(ids, ", ")));
        return 2;
      }
    }
  }
  // Without --probe-id every probe the targets file enables is measured, so
  // a copy of the file with several probes compares regions.
  in.ProbeID = probe_id;

  // The desktop application's settings: its report folder, the expected
  // speeds the plan comparison uses, its default profile. A file that does
  // not read is named and left alone (the load gives the defaults for what
  // it could not read).
  app::App application;
  application.useFiles(base::Context::Background());
  auto [settings, settings_err] = desktop::LoadSettings(application.settingsPath());
  if (settings_err) {
    PrintError("run", settings_err.message() + " (the run uses the defaults in its place)");
  }
  std::string website = in.Website;
  service::Options o = app::RunOptions(
      settings, desktop::DefaultSettings(application.configFolder()).ReportFolder, std::move(in));

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  CancelOnSignals(cancel);
  service::Runner runner =
      service::NewRunner([json](const service::ProgressEvent& e) { PrintEvent(e, json); });
  // The run's look at the local network lands in the same inventory as the
  // application's, so both compare with the same baseline.
  runner.Inventory = application.inventoryPath();
  service::RunResult res =
      website.empty() ? runner.Run(ctx, o) : runner.RunWebsite(ctx, website, o);

  if (res.Err && res.Path.empty()) {
    // Nothing was measured or saved: the input was at fault.
    if (res.Err.Is(service::ErrInvalidWebsite())) {
      PrintError("run", base::Format("--website %q: %s", website, res.Err.message()));
    } else if (res.Err.Is(service::ErrOutputPath())) {
      PrintError("run", (o.OutputPath.empty() ? "" : "--output: ") + res.Err.message());
    } else {
      PrintError("run", base::Format("%s: %s", o.TargetsFile, res.Err.message()));
    }
    return 2;
  }
  if (json) {
    std::string body = model::EncodeReport(res.Report);
    std::printf("%s\n", body.c_str());
  } else {
    std::printf("Report: %s\n", res.Path.c_str());
    PrintSummary(stdout, res.Report);
  }
  // The report is safe elsewhere, but not where it was asked for: a script
  // reading that path must not take this for success.
  if (!res.Warning.empty()) PrintError("run", res.Warning);
  if (res.Err) {
    auto u = service::MapError(res.Err);
    PrintError("run", u->Message + " (" + u->Technical + ")");
    return 1;
  }
  return res.Warning.empty() ? 0 : 1;
}

Register reg{{"run", "run a diagnostic and save its report", &Run}};

}  // namespace
}  // namespace kestrovan::cli
