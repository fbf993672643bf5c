// kestrovan probe validate [PROBE_ID] and kestrovan probe status: check
// controlled probes the way the application does before a diagnostic.
#include <cstdio>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/record.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "httpclient/httpclient.h"
#include "probereadiness/probereadiness.h"
#include "targets/targets.h"

namespace kestrovan::cli {
namespace {

// Checks controlled probes through the probereadiness service: validate looks at one probe and
// prints its details, status looks at the enabled ones and prints a short entry for each. Both
// sub-verbs share one handler, one list of statuses and one exit rule, and differ in their help,
// the service call and the amount of detail. This combined usage text is for a missing or unknown
// sub-verb.
constexpr const char* kUsage =
    "probe validate [PROBE_ID] [--targets FILE] [--ca-file PEM] [--json]\n"
    "       kestrovan probe status [--targets FILE] [--ca-file PEM] [--json]";
// Repeats the matching line of kUsage for the sub-verb's own help, so a changed flag has to be
// edited in both places.
constexpr const char* kValidateUsage =
    "probe validate [PROBE_ID] [--targets FILE] [--ca-file PEM] [--json]";
constexpr const char* kStatusUsage = "probe status [--targets FILE] [--ca-file PEM] [--json]";

// Prints the summary line, then any warning and error. The remaining lines describe the validation
// and appear only with detail set, which Probe does for validate.
void PrintStatus(const probereadiness::Status& s, bool detail) {
  std::string line = base::Format("%-20s %-16s", s.ProbeID.empty() ? "-" : s.ProbeID, s.State);
  if (!s.FailureCategory.empty()) line += " " + s.FailureCategory;
  // A latency of 0 means there is no figure to show, so the brackets are left out.
  if (s.LatencyMS > 0) line += base::Format(" (%.1f ms)", s.LatencyMS);
  std::printf("%s\n", line.c_str());
  if (!s.Warning.empty()) std::printf("    warning: %s\n", s.Warning.c_str());
  // An error with the same text as the warning is printed once.
  if (!s.TechnicalError.empty() && s.TechnicalError != s.Warning) {
    std::printf("    error: %s\n", s.TechnicalError.c_str());
  }
  // In the unknown state the validation details are not shown, even for validate.
  if (!detail || s.State == probereadiness::kUnknown) return;
  const auto& v = s.Validation;
  const auto& id = v.Meta.Identity;
  std::printf("    health: %s (probe %s, version %s, api %s)\n",
              v.Health.Status.empty() ? "-" : v.Health.Status.c_str(), v.Health.ProbeID.c_str(),
              v.Health.Version.c_str(), v.Health.APIVersion.c_str());
  // The identity and capabilities lines depend on their own key field being filled in, so a
  // validation that got only part of the way shows just the parts it has.
  if (!id.ProbeID.empty()) {
    std::printf("    identity: %s %s, %s %s %s, host %s, %s\n", id.ProbeID.c_str(),
                base::Quote(id.DisplayName).c_str(), id.City.c_str(), id.Region.c_str(),
                id.Country.c_str(), id.PublicHostname.c_str(), id.Enabled ? "enabled" : "disabled");
  }
  if (!v.Capabilities.APIVersion.empty()) {
    std::string tests;
    for (const auto& t : v.Capabilities.Tests) tests += (tests.empty() ? "" : ", ") + t;
    std::printf("    capabilities: api %s, tests [%s], max upload %lld bytes\n",
                v.Capabilities.APIVersion.c_str(), tests.c_str(),
                static_cast<long long>(v.Capabilities.MaxUploadBytes));
  }
  // This is the validation's own flag; the exit status is taken from the Trusted field of the
  // Status itself.
  std::printf("    trusted: %s\n", v.Trusted ? "yes" : "no");
}

int Probe(const std::vector<std::string>& argv) {
  // The sub-verb must be known before the parser is set up, because the usage, the help text and
  // the accepted arguments depend on it. A lone "probe --help" does not arrive here: main answers
  // it by calling each form.
  if (argv.empty() || (argv[0] != "validate" && argv[0] != "status")) {
    PrintError("probe", "expected \"validate\" or \"status\"");
    std::fprintf(stderr, "usage: kestrovan %s\n", kUsage);
    return 2;
  }
  const std::string sub = argv[0];
  std::string probe_id, path, ca_file;
  bool json = false;
  const bool validate = sub == "validate";
  Args args("probe " + sub, validate ? kValidateUsage : kStatusUsage,
            validate ? "Checks one controlled probe as a diagnostic does before it measures: its "
                       "health, identity, capabilities and certificate, and whether it is "
                       "trusted. Exits 1 when it is not."
                     : "Checks every controlled probe the targets file enables and prints one "
                       "line each: its state and latency. Exits 1 when one is not trusted.");
  if (validate) {
    args.Positional("PROBE_ID", &probe_id, false,
                    "the probe's id in the targets file; without it, the first enabled probe");
  }
  args.Text("targets", &path, "FILE", "the targets file that lists the probes",
            "targets.json in the working folder, else the one shipped with the program");
  args.Text("ca-file", &ca_file, "PEM",
            "trust the certificate authorities of this PEM file instead of the system's (for a "
            "probe with a certificate of its own authority)");
  args.Flag("json", &json, "print the status as JSON");
  args.Example(validate ? "kestrovan probe validate za-jhb-01" : "kestrovan probe status");
  // The sub-verb is removed first, so "status --json" reaches the parser as just "--json".
  if (!args.Parse({argv.begin() + 1, argv.end()})) return args.help() ? 0 : 2;
  // Settled before the service is created, and reused in the message about an empty list.
  if (path.empty()) path = targets::FindTargets();
  // Has to come before the service is created and the probes are contacted, so that the checks run
  // with the chosen authorities.
  if (!ca_file.empty()) httpclient::SetDefaultCAFile(ca_file);

  auto svc = probereadiness::New(path);
  auto ctx = base::Context::Background();
  std::vector<probereadiness::Status> statuses;
  if (sub == "validate") {
    // An omitted PROBE_ID is passed on as an empty string. This branch adds exactly one status,
    // which is why statuses[0] may be read below.
    statuses.push_back(svc->ValidateProbe(ctx, probe_id));
  } else {
    statuses = svc->RefreshAll(ctx);
  }
  if (json) {
    // validate prints a single object, while status prints an array even when it holds just one
    // probe.
    std::string out =
        sub == "validate" ? base::json::Marshal(statuses[0]) : base::json::Marshal(statuses);
    std::printf("%s\n", out.c_str());
  } else {
    if (statuses.empty()) std::printf("no enabled controlled probes in %s\n", path.c_str());
    for (const auto& s : statuses) PrintStatus(s, sub == "validate");
  }
  // One probe that is not trusted is enough for status 1. An empty list, which only the status
  // sub-verb can produce, returns 0.
  for (const auto& s : statuses) {
    if (!s.Trusted) return 1;
  }
  return 0;
}

// The last list holds the forms from which main builds the help and the manual page; its words
// must be ones that Probe accepts as a sub-verb.
Register probe{{"probe", "validate controlled probes (readiness)", &Probe, {"validate", "status"}}};

}  // namespace
}  // namespace kestrovan::cli
