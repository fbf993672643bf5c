/*
 * Merges one run's request with the stored settings, without touching files or shared state.
 */
#include "app/options.h"

#include <utility>

namespace kestrovan::app {

service::Options RunOptions(const desktop::Settings& settings,
                            const std::string& default_report_folder, RunInput input) {
  service::Options o;
  // An exact comparison; any other stored name falls back to quick.
  const bool stored = settings.DefaultProfile == "quick" || settings.DefaultProfile == "full";
  std::string profile = input.Profile;
  if (profile.empty()) profile = stored ? settings.DefaultProfile : "quick";
  // Without a website, "FULL" becomes "quick"; with one it stays "FULL".
  o.Profile = !input.Website.empty() ? profile : profile == "full" ? "full" : "quick";
  o.Website = std::move(input.Website);
  // A present but empty ProbeID still wins, so only an absent one takes the settings' probe.
  o.ProbeID = input.ProbeID ? std::move(*input.ProbeID) : settings.ProbeID;
  o.TargetsFile = std::move(input.TargetsFile);
  o.OutputPath = std::move(input.OutputPath);
  // A given output path leaves ReportFolder empty.
  if (o.OutputPath.empty()) {
    o.ReportFolder = settings.ReportFolder.empty() ? default_report_folder : settings.ReportFolder;
  }
  o.Timeout = input.Timeout;
  o.QuickMaxBytes = settings.QuickMaxBytes;
  o.FullMaxBytes = settings.FullMaxBytes;
  o.ExpectedDownloadMbps = settings.ExpectedDownloadMbps;
  o.ExpectedUploadMbps = settings.ExpectedUploadMbps;
  o.ExpectedSpeedMode = settings.ExpectedSpeedMode;
  o.ContaminationThresholds = desktop::Thresholds(settings);
  o.Preflight = std::move(input.Preflight);
  return o;
}

}  // namespace kestrovan::app
