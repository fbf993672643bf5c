// kestrovan diagnose REPORT: re-analyses a saved report with the current
// rules and writes the result beside it as <name>-rediagnosed.json; the
// source file is only read.
#include <cstdio>
#include <string>

#include "base/files.h"
#include "base/format.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/summary.h"
#include "cli/text.h"
#include "model/model.h"
#include "service/runner.h"

namespace kestrovan::cli {
namespace {

constexpr const char* kUsage = "diagnose REPORT";

// The path with its extension (from the last dot of the file name, if any)
// replaced by "-rediagnosed.json".
std::string RediagnosedPath(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    return path.substr(0, dot) + "-rediagnosed.json";
  }
  return path + "-rediagnosed.json";
}

int Diagnose(const std::vector<std::string>& argv) {
  std::string path;
  Args args("diagnose", kUsage,
            "Analyses a saved report again with this version's rules and writes the result "
            "beside it as NAME-rediagnosed.json; the report itself is only read.");
  args.Positional("REPORT", &path, true, "a saved report (a JSON file)");
  args.Example("kestrovan diagnose report.json");
  if (!args.Parse(argv)) return args.help() ? 0 : 2;

  model::Report report;
  if (!LoadReport("diagnose", path, &report)) return 1;
  service::Runner runner;
  model::Report result = runner.DiagnoseExisting(std::move(report));
  std::string out = RediagnosedPath(path);
  if (base::Error err = service::Save(out, result)) {
    PrintError("diagnose", err.message());
    return 1;
  }
  std::printf("Report: %s\n", Safe(out).c_str());
  PrintSummary(stdout, result);
  return 0;
}

Register reg{{"diagnose", "re-analyse a saved report into NAME-rediagnosed.json", &Diagnose}};

}  // namespace
}  // namespace kestrovan::cli
