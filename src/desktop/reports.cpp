/*
 * Turns a folder of saved reports into a list of short summaries, newest first. ListReports gets
 * paths from the platform's ListFiles, then several threads read, decode and summarize them. A
 * file that fails is dropped there, while ReadReport hands the same failure to its caller.
 */
#include "desktop/reports.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "base/files.h"
#include "base/strings.h"
#include "consumer/consumer.h"
#include "desktop/reports_dir.h"
#include "model/model.h"

namespace kestrovan::desktop {

namespace {

// Only the text from the last dot counts: "b.JSON" passes, "c.json.tmp-4k2n9x0q7b" does not, nor
// does a name without a dot.
bool IsJSONName(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  return base::AsciiEqualFold(std::string_view(name).substr(dot), ".json");
}

}  // namespace

std::string MajorDiagnosis(const model::Report& r) {
  // The list names the break the window names for the same report.
  const consumer::Verdict v = consumer::Judge(r);
  if (const model::Diagnosis* d = consumer::BreakDiagnosis(r, v)) return d->Summary;
  for (const auto& d : r.Diagnoses) {
    if (consumer::IsFinding(d)) return d.Summary;
  }
  return r.Diagnoses.empty() ? "" : r.Diagnoses.front().Summary;
}

ReportSummary Summarize(const std::string& path, const model::Report& r) {
  ReportSummary s;
  s.Path = path;
  s.StartedAt = r.StartedAt;
  s.Profile = r.Config.Profile;
  s.Score = r.HealthScores.OverallInternetHealth;
  if (!r.RegionalProbes.empty()) s.Probe = r.RegionalProbes.front().DisplayName;
  s.Download = r.Throughput.Download.SustainedMedianMbps;
  s.Upload = r.Throughput.Upload.SustainedMedianMbps;
  s.MajorDiagnosis = MajorDiagnosis(r);
  s.LineDown = consumer::Judge(r).LineDown;
  s.Status = r.CompletionStatus;
  return s;
}

base::Result<std::string> ReadReportFile(const std::string& path) {
  return base::ReadRegularFile(path, model::kMaxReportBytes, "a report");
}

base::Result<model::Report> ReadReport(const std::string& path) {
  auto data = ReadReportFile(path);
  if (!data.ok()) return data.error();
  return model::DecodeSavedReport(data.value());
}

base::Result<std::vector<ReportSummary>> ListReports(const std::string& folder) {
  auto listed = ListFiles(folder, IsJSONName);
  if (!listed.ok()) return listed.error();
  std::vector<std::string> paths = std::move(listed.value());

  // Reading and decoding dominate; spread them over the cores.
  std::vector<std::optional<ReportSummary>> slots(paths.size());
  // hardware_concurrency may return 0 when the count is unknown; max then still gives one worker.
  unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 8));
  workers = std::min<unsigned>(workers, static_cast<unsigned>(paths.size()));
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic next++ gives each index to one thread, so threads write different slots and need
    // no lock.
    for (size_t i; (i = next++) < paths.size();) {
      auto r = ReadReport(paths[i]);
      if (r.ok()) slots[i] = Summarize(paths[i], r.value());
    }
  };
  std::vector<std::thread> pool;
  // Counting starts at 1 because the calling thread works too; with no paths no thread is started.
  for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();

  std::vector<ReportSummary> out;
  out.reserve(paths.size());
  for (auto& s : slots) {
    if (s) out.push_back(std::move(*s));
  }
  // Reports with equal start times keep the order ListFiles gave them.
  std::stable_sort(out.begin(), out.end(), [](const ReportSummary& a, const ReportSummary& b) {
    return b.StartedAt.Before(a.StartedAt);
  });
  return out;
}

}  // namespace kestrovan::desktop
