// kestrovan evidence REPORT [--output FILE]: the self-contained HTML
// document for an Internet provider's support desk, written beside the
// report as <name>-evidence.html unless --output says where; the report is
// only read.
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/format.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/summary.h"
#include "evidence/evidence.h"
#include "service/runner.h"

namespace kestrovan::cli {
namespace {

constexpr const char* kUsage = "evidence REPORT [--output FILE]";

int Evidence(const std::vector<std::string>& argv) {
  std::string path, output;
  Args args("evidence", kUsage,
            "Writes a self-contained HTML document of a saved report for an internet "
            "provider's support desk: the findings and the measurements that show them. The "
            "report is only read.");
  args.Positional("REPORT", &path, true, "a saved report (a JSON file)");
  args.Text("output", &output, "FILE", "write the document here; not the report itself",
            "NAME-evidence.html beside the report");
  args.Example("kestrovan evidence report.json --output for-my-provider.html");
  if (!args.Parse(argv)) return args.help() ? 0 : 2;

  model::Report report;
  std::string bytes;
  if (!LoadReport("evidence", path, &report, &bytes)) return 1;

  bool chosen = !output.empty();
  if (!chosen) output = evidence::DefaultPath(path);
  // A bad --output is the user's to correct; a bad default place is not.
  int bad_output = chosen ? 2 : 1;
  std::string flag = chosen ? "--output: " : "";
  if (base::Error err = service::CheckOutputPath(output)) {
    PrintError("evidence", flag + err.message());
    return bad_output;
  }
  std::error_code ec;
  if (std::filesystem::equivalent(path, output, ec)) {
    PrintError("evidence",
               base::Format("%s%q is the report itself; give another file name", flag, output));
    return bad_output;
  }

  if (base::Error err = base::WriteFileAtomic(output, evidence::Render(report, bytes), 0644)) {
    PrintError("evidence", err.message());
    return 1;
  }
  std::printf("Evidence: %s\n", output.c_str());
  return 0;
}

Register reg{
    {"evidence", "write the HTML evidence of a saved report for an Internet provider", &Evidence}};

}  // namespace
}  // namespace kestrovan::cli
