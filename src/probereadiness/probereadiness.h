// Whether the configured controlled probe is reachable and trusted, before
// any diagnostic: validates a probe on request, classifies the outcome into
// a readiness state with a failure category, and keeps the last status of
// every probe in a cache that the user interface reads.
//
// Threads: every operation may be called from any thread. The cache has a
// reader-writer lock of its own; no lock is held while a probe is being
// validated, so readers see "CHECKING" meanwhile. Of two validations of one
// probe running at once, the one that finishes last wins the cache entry.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/record.h"
#include "base/time.h"
#include "model/targets.h"
#include "probemodel/probemodel.h"

namespace kestrovan::probereadiness {

// Readiness states.
using State = std::string;
inline const State kUnknown = "UNKNOWN";
inline const State kChecking = "CHECKING";
inline const State kOnlineTrusted = "ONLINE_TRUSTED";
inline const State kOnlineUntrusted = "ONLINE_UNTRUSTED";
inline const State kOffline = "OFFLINE";

// Failure categories.
inline const std::string kConfiguration = "CONFIGURATION";
inline const std::string kTimeout = "TIMEOUT";
inline const std::string kIdentityOrCompatibility = "IDENTITY_OR_COMPATIBILITY";
inline const std::string kNetworkOrTLS = "NETWORK_OR_TLS";

struct Status {
  std::string ProbeID;
  probereadiness::State State;
  base::Time LastCheck;
  double LatencyMS = 0;
  probemodel::Health Health;
  bool Trusted = false;
  std::string Warning;
  std::string FailureCategory;
  std::string TechnicalError;
  probemodel::Validation Validation;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("probeId", &Status::ProbeID), F("state", &Status::State),
                           F("lastCheck", &Status::LastCheck),
                           F("latencyMs", &Status::LatencyMS, kOmitEmpty),
                           F("health", &Status::Health), F("trusted", &Status::Trusted),
                           F("warning", &Status::Warning, kOmitEmpty),
                           F("failureCategory", &Status::FailureCategory, kOmitEmpty),
                           F("technicalError", &Status::TechnicalError, kOmitEmpty),
                           F("validation", &Status::Validation));
  }
  bool operator==(const Status&) const = default;
};

// Validates one probe target; the probe client provides it.
class Validator {
 public:
  virtual ~Validator() = default;
  virtual probemodel::Validation Validate(const base::Context& ctx,
                                          const model::Target& target) = 0;
};

class Service {
 public:
  Service(std::string path, base::Duration timeout, std::shared_ptr<Validator> validator);

  // Stores and returns {probeId, "CHECKING"}: a validation is about to start.
  Status MarkChecking(const std::string& probe_id);
  // The cached status, or {probeId, "UNKNOWN"}. Never validates.
  Status GetCachedStatus(const std::string& probe_id) const;
  // Validates the probe now (within the service's timeout), caches the
  // status under the probe's identifier and returns it. An empty identifier
  // means the first enabled controlled probe of the targets file.
  Status ValidateProbe(const base::Context& ctx, const std::string& probe_id);
  // Validates every enabled controlled probe, one after the other, in file
  // order. A targets file that cannot be read gives one uncached status.
  std::vector<Status> RefreshAll(const base::Context& ctx);

  // The clock (replaced in tests).
  std::function<base::Time()> now = [] { return base::Time::Now(); };
  // Reads the targets file (targets::Load; tests count the reads).
  std::function<base::Result<model::TargetConfig>(const std::string&)> load;

 private:
  void set(const std::string& probe_id, const Status& status);
  base::Result<model::Target> target(const std::string& probe_id) const;
  // Validates a target already found in the targets file.
  Status validate(const base::Context& ctx, const model::Target& t);

  mutable std::shared_mutex mu_;
  std::string path_;
  base::Duration timeout_;
  std::shared_ptr<Validator> validator_;
  std::map<std::string, Status> cache_;
};

// A service over `validator` with an empty cache and the system clock.
std::unique_ptr<Service> NewWith(std::string path, base::Duration timeout,
                                 std::shared_ptr<Validator> validator);
// The application's service: 10 seconds per validation, the probe client.
std::unique_ptr<Service> New(std::string path);

}  // namespace kestrovan::probereadiness
