// Throughput: the load generators the loaded-latency test drives, the
// fallback generator against a public download/upload address, and the
// statistics that turn a direction's transfers into its headline figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/time.h"
#include "httpclient/httpclient.h"
#include "model/records.h"
#include "model/targets.h"

namespace kestrovan::throughput {

// One bounded transfer per call. A generator is used by one task at a time.
class LoadGenerator {
 public:
  virtual ~LoadGenerator() = default;
  virtual model::ThroughputRun Download(const base::Context& ctx, const model::Target& target,
                                        int64_t bytes, base::Duration timeout) = 0;
  virtual model::ThroughputRun Upload(const base::Context& ctx, const model::Target& target,
                                      int64_t bytes, base::Duration timeout) = 0;
};

// A generator that sizes its own transfers within a byte budget.
class SeriesGenerator : public LoadGenerator {
 public:
  // direction is "DOWNLOAD" or "UPLOAD"; the runs in order.
  virtual std::vector<model::ThroughputRun> RunSeries(const base::Context& ctx,
                                                      const std::string& direction,
                                                      const model::Target& target, int64_t budget,
                                                      base::Duration timeout) = 0;
};

// The fallback: one fixed-size GET of the target's DownloadURL or POST to
// its UploadURL per call, over a client without an overall time limit (each
// call's own timeout bounds it).
class HTTPGenerator : public LoadGenerator {
 public:
  HTTPGenerator();
  model::ThroughputRun Download(const base::Context& ctx, const model::Target& target,
                                int64_t bytes, base::Duration timeout) override;
  model::ThroughputRun Upload(const base::Context& ctx, const model::Target& target, int64_t bytes,
                              base::Duration timeout) override;

 private:
  model::ThroughputRun do_(const base::Context& ctx, const std::string& direction,
                           const model::Target& target, int64_t bytes, base::Duration timeout);
  httpclient::Client client_;
};

// The criteria a report stores when none were given.
model::ThroughputCriteria StandardCriteria();

// Classifies every run in place, then summarises the capacity runs; the
// other classes are counted and summarised separately.
model::ThroughputStats CalculateWithCriteria(std::vector<model::ThroughputRun>& runs,
                                             const model::ThroughputCriteria& criteria);
// The same with the standard criteria.
model::ThroughputStats Calculate(std::vector<model::ThroughputRun>& runs);

// The error of a transfer that was still moving data when its latency
// phase ended: the test cut it off, not the line, so it is neither a
// capacity sample nor a transfer failure.
inline constexpr const char* kPhaseEndedError = "transfer stopped: its latency phase ended";

// Why an upload failed whose reply came before the body was all sent.
std::string EarlyReplyText(int64_t sent, int64_t total);

// Elapsed whole microseconds as milliseconds.
double Ms(base::Duration d);

}  // namespace kestrovan::throughput
