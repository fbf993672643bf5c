// kestrovan present REPORT [--json]: the plain-language presentation of a
// saved report, as the window's standard view shows it.
#include <cstdio>
#include <string>

#include "base/files.h"
#include "base/format.h"
#include "base/record.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/summary.h"
#include "cli/text.h"
#include "consumer/consumer.h"
#include "model/model.h"

namespace kestrovan::cli {
namespace {

// Loads a saved report, converts it with consumer::FromReport and prints the outcome, either as
// JSON or as text. The text runs from the overall verdict and score through the areas and the
// individual findings to the proof lines. PrintText lays out the whole page and hands each finding
// to PrintCard. A report without an analysis is still presented, after a notice.
constexpr const char* kUsage = "present REPORT [--json]";

// The presentation's texts carry the report's (website and server names,
// error texts), so every one is printed through Safe.
void PrintCard(const consumer::Card& c, const std::string& title) {
  std::printf("\n%s\n", title.c_str());
  std::printf("  What happened:   %s\n", Safe(c.WhatHappened).c_str());
  std::printf("  Likely cause:    %s\n", Safe(c.LikelyCause).c_str());
  // Only the first step carries the label; later ones are indented by the same 16 characters so
  // that the texts line up. A card without steps prints no such line.
  for (size_t i = 0; i < c.Steps.size(); ++i) {
    std::printf("  %s %s\n", i == 0 ? "What you can do:" : "                ",
                Safe(c.Steps[i]).c_str());
  }
  std::printf("  Who to contact:  %s\n", Safe(c.WhoToContact).c_str());
  for (const auto& line : c.Proof) std::printf("  Proof:           %s\n", Safe(line).c_str());
}

// Prints in a fixed order that goes from the verdict to the evidence. Headings and card titles are
// this program's own words; text taken from the presentation goes through Safe.
void PrintText(const consumer::Presentation& p) {
  std::printf("%s\n", Safe(p.Headline).c_str());
  std::printf("Where: %s\n", Safe(BreakText(p.Verdict)).c_str());
  std::string score = ScoreText(p);
  // The overall state is added in brackets only while the line is up; for a line that is down,
  // ScoreText's wording stands alone.
  if (!p.Verdict.LineDown) score += " (" + p.OverallState + ")";
  std::printf("Score: %s\n\n", Safe(score).c_str());
  std::printf("What happened:   %s\n", Safe(p.Summary).c_str());
  std::printf("What you can do: %s\n", Safe(p.Recommended).c_str());
  std::printf("Who to contact:  %s\n\n", Safe(p.Contact).c_str());
  // A tile that was never measured has no figure to show.
  for (const auto& c : p.Categories) {
    if (c.State == "UNKNOWN") {
      std::printf("%-21s not measured (%s)\n", Safe(c.Name).c_str(), Safe(c.Status).c_str());
    } else {
      // The score is right-aligned in three places, so 7 and 100 end in the same column. printf
      // counts bytes when it pads, so a name with non-ASCII letters takes up fewer visible
      // columns.
      std::printf("%-21s %-9s %3lld\n", Safe(c.Name).c_str(), Safe(c.State).c_str(),
                  static_cast<long long>(c.Score));
    }
  }
  // Contamination may be absent and is dereferenced only when set. Its card comes before the
  // numbered findings and does not use up a number.
  if (p.Contamination) PrintCard(*p.Contamination, "Test contamination");
  for (size_t i = 0; i < p.Cards.size(); ++i) {
    // Numbering starts at 1 for the reader: Cards[0] is "Finding 1".
    PrintCard(p.Cards[i], base::Format("Finding %d", static_cast<int64_t>(i + 1)));
  }
  std::printf("\nProof\n  %s\n", Safe(p.Proof.Gateway).c_str());
  // Unlike the gateway and throughput lines, which are printed regardless, the probe line is
  // dropped when empty.
  if (!p.Proof.Probe.empty()) std::printf("  %s\n", Safe(p.Proof.Probe).c_str());
  std::printf("  %s\n", Safe(p.Proof.Throughput).c_str());
  for (const auto& w : p.Proof.Websites) std::printf("  %s\n", Safe(w).c_str());
}

int Present(const std::vector<std::string>& argv) {
  std::string path;
  bool json = false;
  Args args("present", kUsage,
            "Prints a saved report in plain language, as the desktop application's standard "
            "view shows it: what happened, where the fault likely lies, what to do and whom to "
            "contact, the score of each area and the proof.");
  args.Positional("REPORT", &path, true, "a saved report (a JSON file)");
  args.Flag("json", &json, "print the presentation as JSON");
  args.Example("kestrovan present report.json");
  if (!args.Parse(argv)) return args.help() ? 0 : 2;

  model::Report report;
  if (!LoadReport("present", path, &report)) return 1;
  // An empty Version marks a report that was never analysed. This is a notice, not a failure: the
  // presentation is still printed and the status stays 0.
  if (report.HealthScores.Version.empty()) {
    // Scores of 0 would read as a verdict; say where they come from.
    PrintError("present", base::Format("%s has no analysis yet; scores show as 0 (kestrovan "
                                       "diagnose %s adds it)",
                                       path, path));
  }
  auto p = consumer::FromReport(report);
  if (json) {
    std::string out = base::json::Marshal(p);
    std::printf("%s\n", out.c_str());
  } else {
    PrintText(p);
  }
  return 0;
}

Register reg{{"present", "print the plain-language presentation of a saved report", &Present}};

}  // namespace
}  // namespace kestrovan::cli
