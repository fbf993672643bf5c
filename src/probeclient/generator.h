// Throughput transfers against a validated controlled probe: the adaptive
// series (two calibration transfers, then steps sized to last about two
// seconds at the last observed rate, all within a byte budget) and single
// bounded requests. Bodies stream both ways; nothing holds a transfer.
//
// Threads: a Generator is driven by one load task at a time; the probe
// client underneath may be shared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/records.h"
#include "probeclient/probeclient.h"
#include "probemodel/probemodel.h"
#include "throughput/throughput.h"

namespace kestrovan::probeclient {

class Generator : public throughput::SeriesGenerator {
 public:
  Generator(Client client, probemodel::Validation validation);

  std::vector<model::ThroughputRun> RunSeries(const base::Context& ctx,
                                              const std::string& direction,
                                              const model::Target& target, int64_t budget,
                                              base::Duration timeout) override;
  // One bounded download: 1,000,000 bytes when the budget allows, else 100,000.
  model::ThroughputRun Download(const base::Context& ctx, const model::Target& target,
                                int64_t budget, base::Duration timeout) override;
  // One upload of exactly the budget.
  model::ThroughputRun Upload(const base::Context& ctx, const model::Target& target, int64_t budget,
                              base::Duration timeout) override;

  model::ThroughputRun run(const base::Context& ctx, const std::string& direction,
                           const model::Target& target, int64_t size, base::Duration timeout);
  model::ThroughputRun downloadSize(const base::Context& ctx, const model::Target& target,
                                    int64_t n, base::Duration timeout);
  model::ThroughputRun uploadSize(const base::Context& ctx, const model::Target& target, int64_t n,
                                  base::Duration timeout);

  const probemodel::Validation& validation() const { return validation_; }

 private:
  Client client_;
  probemodel::Validation validation_;
};

Generator NewGenerator(Client client, probemodel::Validation validation);

// The download sizes a probe serves, ascending, with their names.
struct PayloadSize {
  int64_t bytes;
  const char* name;
};
inline constexpr PayloadSize kPayloadSizes[] = {{100000, "100k"},  {1000000, "1m"},
                                                {5000000, "5m"},   {10000000, "10m"},
                                                {25000000, "25m"}, {50000000, "50m"}};

// The size that moves for two seconds at `estimated_mbps` (1,000,000 bytes
// when the estimate is not positive), rounded up to a table size that fits
// in `remaining`; else the largest that fits; else 100,000.
int64_t SelectPayload(double estimated_mbps, int64_t remaining);
// An adaptive step: 0 below 5,000,000 remaining, else SelectPayload raised
// to at least 5,000,000.
int64_t SelectCapacityPayload(double estimated_mbps, int64_t remaining);
int64_t SelectUploadCapacityPayload(double estimated_mbps, int64_t remaining);
// The table size served for a requested download of `n` bytes.
int64_t SelectPayloadExact(int64_t n);

// Makes what producing the upload pattern needs, once per process (a
// generator does so when it is made, before any transfer's clock starts).
void PreparePattern();

}  // namespace kestrovan::probeclient
