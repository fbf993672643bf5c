#include "desktop/reports.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

#include "base/files.h"
#include "base/strings.h"
#include "model/model.h"

namespace kestrovan::desktop {

namespace {

bool IsJSONName(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  return base::AsciiEqualFold(std::string_view(name).substr(dot), ".json");
}

}  // namespace

ReportSummary Summarize(const std::string& path, const model::Report& r) {
  ReportSummary s;
  s.Path = path;
  s.StartedAt = r.StartedAt;
  s.Profile = r.Config.Profile;
  s.Score = r.HealthScores.OverallInternetHealth;
  if (!r.RegionalProbes.empty()) s.Probe = r.RegionalProbes.front().DisplayName;
  s.Download = r.Throughput.Download.SustainedMedianMbps;
  s.Upload = r.Throughput.Upload.SustainedMedianMbps;
  if (!r.Diagnoses.empty()) s.MajorDiagnosis = r.Diagnoses.front().Summary;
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
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return std::vector<ReportSummary>{};
    return base::Error("open " + folder + ": " + base::ErrnoText(errno));
  }
  std::vector<std::string> paths;
  while (auto* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!IsJSONName(name)) continue;
    std::string path = base::JoinPath(folder, name);
    bool dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      dir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!dir) paths.push_back(std::move(path));
  }
  ::closedir(d);

  // Reading and decoding dominate; spread them over the cores.
  std::vector<std::optional<ReportSummary>> slots(paths.size());
  unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 8));
  workers = std::min<unsigned>(workers, static_cast<unsigned>(paths.size()));
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next++) < paths.size();) {
      auto r = ReadReport(paths[i]);
      if (r.ok()) slots[i] = Summarize(paths[i], r.value());
    }
  };
  std::vector<std::thread> pool;
  for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();

  std::vector<ReportSummary> out;
  out.reserve(paths.size());
  for (auto& s : slots) {
    if (s) out.push_back(std::move(*s));
  }
  std::stable_sort(out.begin(), out.end(), [](const ReportSummary& a, const ReportSummary& b) {
    return b.StartedAt.Before(a.StartedAt);
  });
  return out;
}

}  // namespace kestrovan::desktop
