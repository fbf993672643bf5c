// A run's options from the user's settings and what was asked for: the one
// place the window's test launch and the command line's `run` both take
// them from, so a report's configuration does not depend on the face that
// started it.
#pragma once

#include <optional>
#include <string>

#include "base/time.h"
#include "desktop/settings.h"
#include "service/runner.h"

namespace kestrovan::app {

// What one run is asked for, by the page's request or the command line's
// flags. What is given here wins over the settings.
struct RunInput {
  // "quick" or "full"; empty: the settings' default profile (quick when
  // that is neither). With no website only exactly "full" runs the full
  // profile; with one, the name goes to the run as given.
  std::string Profile;
  std::string Website;  // an https address tested as one more target
  // The controlled probe to measure. Absent: the settings' probe, the one
  // the window's readiness check watches. Empty: every probe the targets
  // file enables (a quick run measures the first).
  std::optional<std::string> ProbeID;
  std::string TargetsFile;
  // The report's file. Empty: "kestrovan-<start>.json" (a cancelled run's
  // "-cancelled.json") in the settings' report folder.
  std::string OutputPath;
  base::Duration Timeout{};  // per measurement; 0: the run's default
  std::optional<service::PreflightResult> Preflight;
};

// The options of a run asked for by `input`. The data caps, the expected
// speeds and speed mode and the contamination thresholds always come from
// `settings`; `default_report_folder` stands in for a report folder the
// settings leave empty.
service::Options RunOptions(const desktop::Settings& settings,
                            const std::string& default_report_folder, RunInput input);

}  // namespace kestrovan::app
