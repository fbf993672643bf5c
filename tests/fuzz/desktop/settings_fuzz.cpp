// The settings file can be edited by hand. Whatever it holds, the
// program's fixed values are in force, a file that does not parse
// contributes nothing, the user's values are within their ranges (a report
// folder always), and the loaded record saves to bytes that load back to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/settings.h"
#include "desktop/settings_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrovan::desktop;
  const std::string path = "cfg/settings.json";
  auto [s, err] = decodeSettings(std::string_view(reinterpret_cast<const char*>(data), size), path);
  if (err && err.message().rfind(path + ": ", 0) != 0) std::abort();
  // Nothing of a file that does not parse is used.
  if (err && err.message().rfind(path + ": unreadable settings file: ", 0) == 0 &&
      !(s == DefaultSettings("cfg"))) {
    std::abort();
  }
  if (s.ProbeID != kDefaultProbeID || s.QuickMaxBytes != kQuickMaxBytes ||
      s.FullMaxBytes != kFullMaxBytes || s.PossibleReceiveMbps != 10 ||
      s.PossibleTransmitMbps != 5 || s.ContaminatedReceiveMbps != 50 ||
      s.ContaminatedTransmitMbps != 20) {
    std::abort();
  }
  if (!(s.ExpectedDownloadMbps >= 0) || !(s.ExpectedUploadMbps >= 0)) std::abort();
  // Reports never land in whatever folder the program runs in.
  if (s.ReportFolder.empty()) std::abort();
  if (s.ExpectedSpeedMode != "fixed" && s.ExpectedSpeedMode != "variable" &&
      s.ExpectedSpeedMode != "unknown") {
    std::abort();
  }
  auto [back, back_err] = decodeSettings(kestrovan::base::json::Marshal(s), path);
  if (back_err || !(back == s)) std::abort();
  return 0;
}
