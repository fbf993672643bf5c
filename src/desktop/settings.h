// The user's settings: one JSON file in the application's configuration
// folder. A few fields are the user's to change; the rest (the probe, the
// data caps, the contamination thresholds) are fixed by the program, so
// whatever a file or the page holds for them, the program's values are in
// force.
//
// Threads: plain functions over files; the application reads the file
// afresh whenever it needs a setting.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

#include "base/error.h"
#include "base/record.h"
#include "localanalysis/contamination.h"

namespace kestrovan::desktop {

struct Settings {
  std::string DefaultProfile;
  std::string ProbeID;
  int64_t QuickMaxBytes = 0;
  int64_t FullMaxBytes = 0;
  std::string ReportFolder;
  bool Advanced = false;
  double ExpectedDownloadMbps = 0;
  double ExpectedUploadMbps = 0;
  std::string ExpectedSpeedMode;
  double PossibleReceiveMbps = 0;
  double PossibleTransmitMbps = 0;
  double ContaminatedReceiveMbps = 0;
  double ContaminatedTransmitMbps = 0;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(
        F("defaultProfile", &Settings::DefaultProfile), F("probeId", &Settings::ProbeID),
        F("quickMaxBytes", &Settings::QuickMaxBytes), F("fullMaxBytes", &Settings::FullMaxBytes),
        F("reportFolder", &Settings::ReportFolder), F("advanced", &Settings::Advanced),
        F("expectedDownloadMbps", &Settings::ExpectedDownloadMbps, kOmitEmpty),
        F("expectedUploadMbps", &Settings::ExpectedUploadMbps, kOmitEmpty),
        F("expectedSpeedMode", &Settings::ExpectedSpeedMode, kOmitEmpty),
        F("possibleReceiveMbps", &Settings::PossibleReceiveMbps),
        F("possibleTransmitMbps", &Settings::PossibleTransmitMbps),
        F("contaminatedReceiveMbps", &Settings::ContaminatedReceiveMbps),
        F("contaminatedTransmitMbps", &Settings::ContaminatedTransmitMbps));
  }
  bool operator==(const Settings&) const = default;
};

// The program's fixed values.
inline constexpr const char* kDefaultProbeID = "za-jhb-01";
inline constexpr int64_t kQuickMaxBytes = 8000000;
inline constexpr int64_t kFullMaxBytes = 50000000;

// The settings' four contamination thresholds as the analysis takes them.
localanalysis::ContaminationThresholds Thresholds(const Settings& s);

// The defaults, with the report folder `base_folder`/reports.
Settings DefaultSettings(const std::string& base_folder);

// The user's changeable fields from `user` (speeds at least 0, the speed
// mode "fixed", "variable" or else "unknown"), every other field the
// program's. Nothing of `current` reaches the result.
Settings ApplyUserSettings(const Settings& current, const Settings& user);

// The settings in the file. A missing file gives the defaults for its
// folder and no error. Any other read failure gives those defaults and the
// error; so does a file that does not parse as one JSON object of UTF-8
// text, with an error naming the file and where it breaks: none of its
// fields is used. A field of the wrong type is left
// out and named in the error; the file's other fields are used, merged as
// above. Callers may go on with the record but must not save over a file
// that gave an error.
std::pair<Settings, base::Error> LoadSettings(const std::string& path);

// Writes the settings (0600, through path + ".tmp"), creating folders (0755).
base::Error SaveSettings(const std::string& path, const Settings& settings);

}  // namespace kestrovan::desktop
