#include "desktop/settings.h"

#include "base/files.h"
#include "base/format.h"
#include "desktop/settings_internal.h"

namespace kestrovan::desktop {

namespace {

// The fields no file or page can change.
void SetFixed(Settings& s) {
  s.ProbeID = kDefaultProbeID;
  s.QuickMaxBytes = kQuickMaxBytes;
  s.FullMaxBytes = kFullMaxBytes;
  auto t = localanalysis::DefaultContaminationThresholds();
  s.PossibleReceiveMbps = t.PossibleReceiveMbps;
  s.PossibleTransmitMbps = t.PossibleTransmitMbps;
  s.ContaminatedReceiveMbps = t.ContaminatedReceiveMbps;
  s.ContaminatedTransmitMbps = t.ContaminatedTransmitMbps;
}

// Negative speeds (and anything that is not a number) mean "not given".
double NotNegative(double v) {
  return v > 0 ? v : 0;
}

}  // namespace

localanalysis::ContaminationThresholds Thresholds(const Settings& s) {
  return {s.PossibleReceiveMbps, s.PossibleTransmitMbps, s.ContaminatedReceiveMbps,
          s.ContaminatedTransmitMbps};
}

Settings DefaultSettings(const std::string& base_folder) {
  Settings s;
  s.DefaultProfile = "quick";
  s.ReportFolder = base::JoinPath(base_folder, "reports");
  s.ExpectedSpeedMode = "unknown";
  SetFixed(s);
  return s;
}

Settings ApplyUserSettings(const Settings& /*current*/, const Settings& user) {
  Settings s;
  s.DefaultProfile = user.DefaultProfile;
  s.ReportFolder = user.ReportFolder;
  s.Advanced = user.Advanced;
  s.ExpectedDownloadMbps = NotNegative(user.ExpectedDownloadMbps);
  s.ExpectedUploadMbps = NotNegative(user.ExpectedUploadMbps);
  s.ExpectedSpeedMode = user.ExpectedSpeedMode == "fixed" || user.ExpectedSpeedMode == "variable"
                            ? user.ExpectedSpeedMode
                            : "unknown";
  SetFixed(s);
  return s;
}

std::pair<Settings, base::Error> decodeSettings(std::string_view data, const std::string& path) {
  Settings raw;
  base::Error err = base::json::Unmarshal(data, &raw);
  // The merge also restores the fixed thresholds, so a file cannot turn
  // contamination detection off.
  Settings s = ApplyUserSettings(raw, raw);
  if (err) return {s, base::Errorf("%s: %w", path, err)};
  return {s, base::Error()};
}

std::pair<Settings, base::Error> LoadSettings(const std::string& path) {
  auto data = base::ReadRegularFile(path, kMaxSettingsBytes, "a settings file");
  if (!data.ok()) {
    if (data.error().Is(base::ErrNotExist()))
      return {DefaultSettings(base::Dir(path)), base::Error()};
    return {Settings{}, data.error()};
  }
  return decodeSettings(data.value(), path);
}

base::Error SaveSettings(const std::string& path, const Settings& settings) {
  if (auto err = base::MkdirAll(base::Dir(path), 0755)) return err;
  return base::WriteFileAtomic(path, base::json::Marshal(settings), 0600);
}

}  // namespace kestrovan::desktop
