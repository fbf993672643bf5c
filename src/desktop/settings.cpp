#include "desktop/settings.h"

#include "base/filelock.h"
#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/record.h"
#include "base/strings.h"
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

std::string CanonicalProfile(std::string_view name) {
  std::string lower = base::AsciiLower(std::string(name));
  return lower == "quick" || lower == "full" ? lower : "";
}

const base::Error& ErrUnknownProfile() {
  static const base::Error err(base::ErrorKind::kInvalidInput, "unknown default profile");
  return err;
}

Settings ApplyUserSettings(const Settings& /*current*/, const Settings& user) {
  Settings s;
  std::string profile = CanonicalProfile(user.DefaultProfile);
  s.DefaultProfile = profile.empty() ? user.DefaultProfile : profile;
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

namespace {

// "line L, column C" of byte `offset` in `data`, both counted from 1 and
// the column in characters, as an editor shows it.
std::string Where(std::string_view data, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < data.size(); ++column) {
    if (data[i] == '\n') {
      ++line;
      column = 0;
      ++i;
      continue;
    }
    size_t n = base::Utf8SequenceLength(data, i);
    i += n == 0 ? 1 : n;
  }
  return base::Format("line %d, column %d", line, column);
}

// Why `data` is no settings file at all (not UTF-8 text, not JSON, or JSON
// that is not one object); empty when it is one JSON object.
std::string Unparsable(std::string_view data) {
  for (size_t i = 0; i < data.size();) {
    size_t n = base::Utf8SequenceLength(data, i);
    if (n == 0) return "not UTF-8 text (invalid byte at " + Where(data, i) + ")";
    i += n;
  }
  base::JsonReader rd(data);
  auto type = rd.Peek();
  if (type == base::JsonReader::Type::kEnd) return "the file is empty (a JSON object expected)";
  if (type != base::JsonReader::Type::kObject && type != base::JsonReader::Type::kInvalid) {
    return base::Format("not a JSON object (the file holds a JSON %s)",
                        std::string(base::json::JsonTypeName(type)));
  }
  if (rd.Skip()) rd.AtEnd();
  if (rd.failed()) {
    return "invalid JSON at " + Where(data, rd.error_offset()) + ": " + rd.reason();
  }
  return "";
}

}  // namespace

std::pair<Settings, base::Error> decodeSettings(std::string_view data, const std::string& path) {
  // Editors on Windows may start a UTF-8 file with a byte order mark.
  if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
  if (std::string why = Unparsable(data); !why.empty()) {
    // Whatever stood before the fault may be half an edit: nothing of the
    // file is used. The defaults of its folder keep runs saving where the
    // report list looks.
    return {DefaultSettings(base::Dir(path)),
            base::Errorf("%s: unreadable settings file: %w", path,
                         base::Error(base::ErrorKind::kInvalidInput, why))};
  }
  // One JSON object, decoded over the defaults: a value of the wrong type
  // is reported and left out, the other fields are the user's.
  const Settings defaults = DefaultSettings(base::Dir(path));
  Settings raw = defaults;
  base::Error err = base::json::Unmarshal(data, &raw);
  if (raw.ReportFolder.empty()) raw.ReportFolder = defaults.ReportFolder;
  // The merge also restores the fixed thresholds, so a file cannot turn
  // contamination detection off.
  Settings s = ApplyUserSettings(raw, raw);
  if (err) return {s, base::Errorf("%s: %w", path, err)};
  return {s, base::Error()};
}

std::pair<Settings, base::Error> LoadSettings(const std::string& path) {
  auto data = base::ReadRegularFile(path, kMaxSettingsBytes, "a settings file");
  if (!data.ok()) {
    // Callers go on with the record: the defaults, not an empty record
    // without a probe or contamination thresholds.
    return {DefaultSettings(base::Dir(path)),
            data.error().Is(base::ErrNotExist()) ? base::Error() : data.error()};
  }
  return decodeSettings(data.value(), path);
}

base::Error SaveSettings(const std::string& path, const Settings& settings) {
  if (auto err = base::MkdirAll(base::Dir(path), 0755)) return err;
  return base::WriteFileAtomic(path, base::json::Marshal(settings), 0600);
}

base::Error UpdateSettings(const std::string& path,
                           const std::function<base::Error(Settings&)>& change) {
  // Without the lock between processes a change could be lost while
  // reported saved: better to say it failed.
  base::FileLock lock(path, 0755);
  if (lock.error()) return lock.error();
  auto [s, err] = LoadSettings(path);
  if (err) return err;
  if (auto changed = change(s)) return changed;
  return SaveSettings(path, s);
}

}  // namespace kestrovan::desktop
