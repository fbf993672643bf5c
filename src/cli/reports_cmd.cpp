// kestrovan reports [FOLDER] and kestrovan show FILE.
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/format.h"
#include "base/record.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/summary.h"
#include "cli/text.h"
#include "desktop/reports.h"
#include "model/model.h"

namespace kestrovan::cli {
namespace {

constexpr const char* kReportsUsage = "reports [FOLDER] [--json]";
constexpr const char* kShowUsage = "show FILE";

// Exits 0 for help, a printed list or an empty folder, 2 for bad arguments or a named folder that
// does not exist, and 1 when the default folder is missing or the listing fails.
int Reports(const std::vector<std::string>& argv) {
  std::string folder;
  bool json = false;
  Args args("reports", kReportsUsage,
            "Lists the saved reports of a folder, newest first: when each started, its profile, "
            "score, speeds, status and path.");
  args.Positional("FOLDER", &folder, false,
                  "the folder to list; without it, the report folder of the settings");
  args.Flag("json", &json, "print the list as JSON");
  args.Example("kestrovan reports");
  if (!args.Parse(argv)) return args.help() ? 0 : 2;
  // Taken before the default fills the folder in: it later picks the wording and the exit code,
  // since a missing named folder is a usage mistake and a missing default one may just mean no run
  // yet.
  const bool named = !folder.empty();
  if (!named) folder = ReportFolder();
  // An empty list would hide a mistyped folder (or one never written).
  std::error_code ec;
  // With the error code passed, a path that cannot be examined gives false instead of throwing, so
  // it is also refused here.
  if (!std::filesystem::is_directory(folder, ec)) {
    PrintError("reports", base::Format(named ? "%s: no such folder"
                                             : "%s: no such folder (no report saved there yet)",
                                       folder));
    return named ? 2 : 1;
  }

  auto list = desktop::ListReports(folder);
  if (!list.ok()) {
    PrintError("reports", list.error().message());
    return 1;
  }
  // Tested before the empty case, so a script asking for JSON gets JSON even when there are no
  // reports, not the sentence below.
  if (json) {
    std::string out = base::json::Marshal(list.value());
    std::printf("%s\n", out.c_str());
    return 0;
  }
  if (list.value().empty()) {
    std::printf("no reports in %s\n", folder.c_str());
    return 0;
  }
  // The column widths repeat those of the row format in the loop; change both together.
  std::printf("%-19s %-7s %5s %9s %9s  %-22s %s\n", "STARTED", "PROFILE", "SCORE", "DOWN Mbps",
              "UP Mbps", "STATUS", "PATH");
  for (const auto& s : list.value()) {
    std::string when = "-";
    if (!s.StartedAt.IsZero()) {
      when = s.StartedAt.RFC3339().substr(0, 19);  // "YYYY-MM-DD HH:MM:SS" in the report's zone
      // RFC 3339 puts a T at index 10: "2024-05-01T08:30:00+02:00" is cut to 19 characters and
      // becomes "2024-05-01 08:30:00".
      when[10] = ' ';
    }
    // What was not measured (or a dead line's score) shows as "-", never
    // as a figure.
    auto rate = [](double mbps) { return mbps > 0 ? base::Format("%.1f", mbps) : "-"; };
    std::string score = s.LineDown ? "-" : std::to_string(s.Score);
    std::fputs(base::Format("%-19s %-7s %5s %9s %9s  %-22s %s\n", when, Safe(s.Profile), score,
                            rate(s.Download), rate(s.Upload), Safe(s.Status), Safe(s.Path))
                   .c_str(),
               stdout);
    if (!s.MajorDiagnosis.empty()) std::printf("    %s\n", Safe(s.MajorDiagnosis).c_str());
  }
  return 0;
}

// Decodes the file and encodes it again, so the output can differ from the file's own bytes. An
// unreadable report exits 1, bad arguments 2.
int Show(const std::vector<std::string>& argv) {
  std::string path;
  Args args("show", kShowUsage, "Prints a saved report as JSON, as this version reads it.");
  args.Positional("FILE", &path, true, "a saved report (a JSON file)");
  args.Example("kestrovan show report.json");
  if (!args.Parse(argv)) return args.help() ? 0 : 2;
  model::Report report;
  if (!LoadReport("show", path, &report)) return 1;
  std::string out = model::EncodeReport(report);
  std::printf("%s\n", out.c_str());
  return 0;
}

Register reports{{"reports", "list saved reports, newest first", &Reports}};
Register show{{"show", "print a saved report", &Show}};

}  // namespace
}  // namespace kestrovan::cli
