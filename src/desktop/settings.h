// The user's settings: one JSON file in the application's configuration
// folder. A few fields are the user's to change; the rest (the probe, the
// data caps, the contamination thresholds) are fixed by the program, so
// whatever a file or the page holds for them, the program's values are in
// force.
//
// Threads: plain functions over files; the application reads the file
// afresh whenever it needs a setting. Every change goes through
// UpdateSettings, whose lock serialises writers in this process and in
// others (the command line beside the running application).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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

// "quick" or "full" for those names in any letter case; empty for any
// other text.
std::string CanonicalProfile(std::string_view name);
// The cause of an error about a default profile that is neither.
const base::Error& ErrUnknownProfile();

// The user's changeable fields from `user` (the profile in lower case when
// it is one, speeds at least 0, the speed mode "fixed", "variable" or else
// "unknown"), every other field the program's. Nothing of `current`
// reaches the result.
Settings ApplyUserSettings(const Settings& current, const Settings& user);

// The settings in the file, decoded over the defaults for its folder: a
// key the file lacks keeps its default, and so does an empty report folder
// (reports would otherwise land in whatever folder the program runs in).
// A missing file gives the defaults and no error. Any other read failure
// gives the defaults and the error; so does a file that does not parse as
// one JSON object of UTF-8 text, with an error naming the file and where
// it breaks: none of its fields is used. A field of the wrong type is left
// out and named in the error; the file's other fields are used, merged as
// above. Callers may go on with the record but must not save over a file
// that gave an error.
std::pair<Settings, base::Error> LoadSettings(const std::string& path);

// Writes the settings (0600, through a temporary file beside it), creating
// folders (0755).
base::Error SaveSettings(const std::string& path, const Settings& settings);

// One change of the file at `path`: loads it, lets `change` change the
// record and saves it, holding the file's lock throughout, so of writers
// at once none loses another's change. Stops without saving when the lock
// cannot be taken for other processes, when the file does not load (it is
// the user's to mend) or when `change` returns an error, and returns that
// error.
base::Error UpdateSettings(const std::string& path,
                           const std::function<base::Error(Settings&)>& change);

}  // namespace kestrovan::desktop
