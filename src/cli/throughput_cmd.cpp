// kestrovan throughput: transfers against a controlled probe (the adaptive
// series a diagnostic runs) or one fixed-size transfer to a plain address,
// with the statistics a report would carry.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/record.h"
#include "base/strings.h"
#include "base/url.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "model/records.h"
#include "model/targets.h"
#include "probeclient/generator.h"
#include "probeclient/probeclient.h"
#include "targets/targets.h"
#include "throughput/throughput.h"

namespace kestrovan::cli {
namespace {

// Runs throughput transfers for the command line and prints them with statistics, as text or JSON.
// The handler first settles the direction, budget and source, refusing bad input with exit code 2
// before anything touches the network. With --probe it looks up the target, validates it and runs
// a series only if it is trusted; with --url it builds a bare target and makes one transfer. Both
// paths fill the same list of runs, from which the statistics, the output and the exit code are
// derived, so they must be complete before that point.
constexpr const char* kUsage =
    "throughput --probe PROBE_ID | --url URL [--direction download|upload] [--budget BYTES]\n"
    "       [--targets FILE] [--timeout DURATION] [--json]";

// The defaults when --budget is left out: up to 50000000 bytes for a whole series against a probe,
// 10000000 for the single transfer to an address.
constexpr int64_t kProbeBudget = 50000000;
constexpr int64_t kURLBudget = 10000000;
// The smallest transfer a probe serves; a smaller budget moves nothing.
constexpr int64_t kSmallestProbePayload = probeclient::kPayloadSizes[0].bytes;
// A typo of a few zeros should not start a transfer that runs for hours.
constexpr int64_t kMaxBudget = 100000000000;

// What --json prints: the runs in the order they were made, and the statistics calculated from
// them. PrintRuns reads the same structure, so both outputs rest on the same figures.
struct ThroughputOutput {
  std::vector<model::ThroughputRun> Runs;
  model::ThroughputStats Statistics;
  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("runs", &ThroughputOutput::Runs, kAlwaysArray),
                           F("statistics", &ThroughputOutput::Statistics));
  }
};

// Returns the exit code 2 itself, so a caller can report and leave in one statement. Failures
// after the arguments were accepted exit with 1 instead.
int UsageError(const std::string& message) {
  PrintError("throughput", message);
  std::fprintf(stderr, "usage: kestrovan %s\n", kUsage);
  return 2;
}

// Leaves `out` untouched on failure; the caller relies on it holding the default budget until a
// valid text replaces it.
bool ParseBudget(const std::string& text, int64_t* out) {
  // strtoll would skip leading spaces and accept a sign, so the first character must be a digit:
  // \" 5\" and \"+5\" are refused here.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  // strtoll reports overflow only through errno and never clears it, so an old value has to be
  // reset first.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // A number too long for the type sets errno, and trailing text leaves `end` before the
  // terminator: \"5000000\" passes, while \"5MB\" stops at the M and is refused.
  if (errno != 0 || *end != '\0' || v < 1 || v > kMaxBudget) return false;
  *out = v;
  return true;
}

// The enabled controlled probe with that (non-empty) probe id, as the
// diagnostic would pick it; a disabled entry is named as such so the user
// knows why.
base::Result<model::Target> FindProbe(const std::string& path, const std::string& probe_id) {
  auto cfg = targets::Load(path);
  if (!cfg.ok()) return cfg.error();
  // Filters by enabled first and by probe id second; when several enabled entries share the id,
  // the first one is used.
  auto enabled = targets::ControlledTargets(targets::Enabled(cfg.value()), probe_id);
  if (!enabled.empty()) return enabled.front();
  // Searches again without the enabled filter, only to tell a disabled probe from one that is not
  // listed.
  if (!targets::ControlledTargets(cfg.value().Targets, probe_id).empty()) {
    return base::Errorf("configured probe %q is disabled in %s", probe_id, path);
  }
  return base::Errorf("configured probe %q not found in %s", probe_id, path);
}

void PrintRuns(const ThroughputOutput& out) {
  for (const auto& r : out.Runs) {
    std::string line = base::Format("%-8s %11d bytes %9.2f Mbps  %-20s %s", r.Direction,
                                    static_cast<long long>(r.BytesTransferred), r.Mbps,
                                    r.SampleClass, r.AdaptiveStepReason);
    std::printf("%s\n", line.c_str());
    // An error goes on its own line below the run, so the columns above stay aligned however long
    // the message is.
    if (!r.Error.empty()) std::printf("         error: %s\n", r.Error.c_str());
  }
  const auto& s = out.Statistics;
  std::printf("%lld runs, %lld successful, %lld invalid; %lld bytes moved\n",
              static_cast<long long>(s.Runs), static_cast<long long>(s.SuccessfulRuns),
              static_cast<long long>(s.InvalidSamples), static_cast<long long>(s.TotalBytes));
  // Without a qualifying sample there is no sustained speed to show, so a sentence replaces the
  // figures. The calibration and remainder lines below are simply left out when they have no
  // samples.
  if (s.QualifyingSamples > 0) {
    std::fputs(base::Format("sustained: median %.2f Mbps, weighted %.2f Mbps, min %.2f, max %.2f "
                            "(%d capacity samples)\n",
                            s.SustainedMedianMbps, s.SustainedWeightedMbps, s.SustainedMinMbps,
                            s.SustainedMaxMbps, s.QualifyingSamples)
                   .c_str(),
               stdout);
  } else {
    std::printf("sustained: no capacity sample (transfers too small or failed)\n");
  }
  if (s.CalibrationSamples > 0) {
    std::fputs(base::Format("calibration median %.2f Mbps (%d samples)\n", s.CalibrationMedianMbps,
                            s.CalibrationSamples)
                   .c_str(),
               stdout);
  }
  if (s.TailSamples > 0) {
    std::fputs(
        base::Format("remainder median %.2f Mbps (%d samples)\n", s.TailMedianMbps, s.TailSamples)
            .c_str(),
        stdout);
  }
}

int Throughput(const std::vector<std::string>& argv) {
  std::string probe_id, url, direction_text = "download", budget_text, path;
  base::Duration timeout = base::Seconds(15);
  bool json = false;
  Args args("throughput", kUsage,
            "Measures download or upload throughput: against a controlled probe, the adaptive "
            "series of transfers a diagnostic runs (sizes chosen from the speed seen so far); "
            "or one transfer of a fixed size to a plain web address.");
  args.Text("probe", &probe_id, "PROBE_ID",
            "measure against this controlled probe of the targets file (it must be enabled "
            "and trusted)");
  args.Text("url", &url, "URL", "measure one transfer to or from this http:// or https:// address");
  args.Text("direction", &direction_text, "download|upload", "which way the data moves");
  args.Text("budget", &budget_text, "BYTES",
            base::Format("the most bytes to move, a whole number from 1 to %d; with --probe at "
                         "least %d, its smallest transfer",
                         kMaxBudget, kSmallestProbePayload),
            base::Format("%d with --probe, %d with --url", kProbeBudget, kURLBudget));
  args.Text("targets", &path, "FILE", "the targets file that lists the probes",
            "targets.json in the working folder, else the one shipped with the program");
  args.Duration("timeout", &timeout, "the longest one transfer may take");
  args.Flag("json", &json, "print the transfers and statistics as JSON");
  args.Note("Give either --probe or --url.");
  args.Example("kestrovan throughput --probe za-jhb-01 --direction upload");
  args.Example("kestrovan throughput --url https://files.example.com/big.bin --budget 5000000");
  if (!args.Parse(argv)) return args.help() ? 0 : 2;

  // The two tests for emptiness are equal both when neither option was given and when both were,
  // so one comparison refuses either mistake.
  if (probe_id.empty() == url.empty()) return UsageError("give either --probe or --url");
  std::string direction;
  // Accepts the two spellings of each direction and keeps the upper-case one, which is compared
  // and passed on below; anything else, such as \"Download\", leaves it empty and is refused.
  if (direction_text == "download" || direction_text == "DOWNLOAD") direction = "DOWNLOAD";
  if (direction_text == "upload" || direction_text == "UPLOAD") direction = "UPLOAD";
  if (direction.empty()) {
    return UsageError("--direction: expected download or upload, got " +
                      base::Quote(direction_text));
  }
  // The source picks the default, and ParseBudget overwrites it only when a budget was given and
  // is valid.
  int64_t budget = probe_id.empty() ? kURLBudget : kProbeBudget;
  if (!budget_text.empty() && !ParseBudget(budget_text, &budget)) {
    return UsageError(
        base::Format("--budget: expected a whole number of bytes from 1 to %d, got %q", kMaxBudget,
                     budget_text));
  }
  // ParseBudget accepts anything from 1 byte up, which suits --url; the higher minimum applies to
  // probes alone.
  if (!probe_id.empty() && budget < kSmallestProbePayload) {
    return UsageError(base::Format(
        "--budget: at least %d bytes with --probe (its smallest transfer)", kSmallestProbePayload));
  }
  if (!url.empty()) {
    // Only web addresses: the transfer must never read a local file or
    // speak another protocol because of what was typed here.
    auto parsed = base::ParseRequestURL(url);
    std::string scheme = base::AsciiLower(parsed.ok() ? parsed.value().Scheme : "");
    if (!parsed.ok() || (scheme != "http" && scheme != "https") || parsed.value().Host.empty()) {
      return UsageError("--url: expected an http:// or https:// address, got " + base::Quote(url));
    }
  }
  auto bg = base::Context::Background();
  ThroughputOutput out;
  if (!probe_id.empty()) {
    if (path.empty()) path = targets::FindTargets();
    auto found = FindProbe(path, probe_id);
    if (!found.ok()) {
      PrintError("throughput", found.error().message());
      return 1;
    }
    const model::Target& target = found.value();
    auto client = probeclient::New();
    probemodel::Validation validation;
    {
      // Validation has a deadline of its own. The series later starts from `bg` with the full
      // timeout, so time spent here is not taken from the transfers.
      auto [vctx, cancel] = base::WithTimeout(bg, timeout);
      validation = client.Validate(vctx, target);
    }
    // Nothing is transferred unless the probe passed validation; this is a failure of the run, not
    // of the command line, and so exits with 1.
    if (!validation.Trusted) {
      std::string why;
      for (const auto& w : validation.Warnings) why += "\n  " + w;
      // When validation left no warning to quote, the health status is shown so that the refusal
      // still gives a reason.
      if (why.empty()) {
        why = "\n  health status " + base::Quote(validation.Health.Status) + ", expected \"ok\"";
      }
      PrintError("throughput", base::Format("probe %s (%s) is not trusted; no transfer made:%s",
                                            probe_id, target.BaseURL, why));
      return 1;
    }
    auto gen = probeclient::NewGenerator(client, validation);
    out.Runs = gen.RunSeries(bg, direction, target, budget, timeout);
  } else {
    // A plain address has no entry in the targets file, so a minimal target is made up for it,
    // with the address set only for the direction being measured.
    model::Target target;
    target.ID = "url";
    target.DisplayName = url;
    (direction == "DOWNLOAD" ? target.DownloadURL : target.UploadURL) = url;
    throughput::HTTPGenerator gen;
    out.Runs.push_back(direction == "DOWNLOAD" ? gen.Download(bg, target, budget, timeout)
                                               : gen.Upload(bg, target, budget, timeout));
  }
  // Calculated after either path and also when runs failed, so the output carries statistics even
  // if the exit code is 1.
  out.Statistics = throughput::Calculate(out.Runs);

  if (json) {
    std::printf("%s\n", base::json::Marshal(out).c_str());
  } else {
    PrintRuns(out);
  }
  // Success means every transfer completed; a series ends at its first
  // failed run, so that run is the last one.
  if (out.Runs.empty()) return 1;
  // One invalid run is enough for exit code 1, although the runs and statistics have already been
  // printed.
  for (const auto& r : out.Runs) {
    if (!r.Valid) return 1;
  }
  return 0;
}

Register reg{{"throughput", "throughput against a controlled probe or an address", &Throughput}};

}  // namespace
}  // namespace kestrovan::cli
