/*
 * Turns the validation of a probe into a readiness status and keeps the latest one under the
 * probe's identifier. ValidateProbe and RefreshAll read the targets file through load, select
 * enabled controlled probes and hand each to validate, which marks it as being checked, runs the
 * validator under a timeout, classifies the result and stores it. Cache writes go through set,
 * which takes mu_ exclusively; GetCachedStatus takes it shared.
 */
#include "probereadiness/probereadiness.h"

#include <mutex>

#include "base/format.h"
#include "base/strings.h"
#include "probeclient/probeclient.h"
#include "targets/targets.h"

namespace kestrovan::probereadiness {
namespace {

class ClientValidator : public Validator {
 public:
  explicit ClientValidator(probeclient::Client c) : client_(std::move(c)) {}
  probemodel::Validation Validate(const base::Context& ctx, const model::Target& t) override {
    return client_.Validate(ctx, t);
  }

 private:
  probeclient::Client client_;
};

}  // namespace

Service::Service(std::string path, base::Duration timeout, std::shared_ptr<Validator> validator)
    : load(targets::Load),
      path_(std::move(path)),
      timeout_(timeout),
      validator_(std::move(validator)) {}

std::unique_ptr<Service> NewWith(std::string path, base::Duration timeout,
                                 std::shared_ptr<Validator> validator) {
  return std::make_unique<Service>(std::move(path), timeout, std::move(validator));
}

// The 10 seconds span all requests of a validation, while the probe client's 15 seconds apply to
// each request, so this limit is reached first.
std::unique_ptr<Service> New(std::string path) {
  return NewWith(std::move(path), base::Seconds(10),
                 std::make_shared<ClientValidator>(probeclient::New()));
}

void Service::set(const std::string& probe_id, const Status& status) {
  std::unique_lock lock(mu_);
  cache_[probe_id] = status;
}

// Replaces the whole entry, so the previous latency, warnings and trust are gone from the cache
// until the new result is stored.
Status Service::MarkChecking(const std::string& probe_id) {
  Status s;
  s.ProbeID = probe_id;
  s.State = kChecking;
  set(probe_id, s);
  return s;
}

Status Service::GetCachedStatus(const std::string& probe_id) const {
  {
    std::shared_lock lock(mu_);
    if (auto it = cache_.find(probe_id); it != cache_.end()) return it->second;
  }
  Status s;
  s.ProbeID = probe_id;
  s.State = kUnknown;
  return s;
}

base::Result<model::Target> Service::target(const std::string& probe_id) const {
  auto cfg = load(path_);
  if (!cfg.ok()) return cfg.error();
  auto found = targets::ControlledTargets(targets::Enabled(cfg.value()), probe_id);
  if (found.empty()) return base::Errorf("configured probe %q not found", probe_id);
  // An empty probe_id does not narrow the selection, so this is the first enabled controlled
  // probe.
  return found.front();
}

Status Service::ValidateProbe(const base::Context& ctx, const std::string& probe_id) {
  auto found = target(probe_id);
  if (!found.ok()) {
    Status s;
    s.ProbeID = probe_id;
    s.State = kUnknown;
    s.FailureCategory = kConfiguration;
    s.LastCheck = now();
    s.TechnicalError = found.error().message();
    set(probe_id, s);
    return s;
  }
  return validate(ctx, found.value());
}

Status Service::validate(const base::Context& ctx, const model::Target& t) {
  MarkChecking(t.ProbeID);

  base::Time start = now();
  auto [vctx, cancel] = base::WithTimeout(ctx, timeout_);
  probemodel::Validation v = validator_->Validate(vctx, t);
  // Read before cancel(), which would end the context for another reason.
  base::Error ended = vctx.Err();
  cancel();

  Status s;
  s.LastCheck = now();
  // Measures the entire validation, up to three requests, not one round trip.
  s.LatencyMS = base::ToMilliseconds(s.LastCheck.Sub(start));
  s.ProbeID = t.ProbeID;
  s.Health = v.Health;
  s.Trusted = v.Trusted;
  s.Validation = v;
  // Tested before the deadline, so a validation that succeeded stays trusted even if time ran out
  // just afterwards.
  if (v.Trusted) {
    s.State = kOnlineTrusted;
  } else {
    s.Warning = base::Join(v.Warnings, "; ");
    // Takes precedence over having answered: a probe that returns its health and then stalls on
    // metadata until the deadline is OFFLINE with TIMEOUT, not ONLINE_UNTRUSTED.
    if (ended.Is(base::DeadlineExceeded())) {
      s.State = kOffline;
      s.FailureCategory = kTimeout;
      s.TechnicalError = ended.message();
    } else if (!v.Health.Status.empty() || !v.Meta.Identity.ProbeID.empty() || v.Answered) {
      // It answered, if only with bodies that are not the probe API: the
      // network and TLS worked, what answered is not a compatible probe.
      s.State = kOnlineUntrusted;
      s.FailureCategory = kIdentityOrCompatibility;
    } else {
      s.State = kOffline;
      s.FailureCategory = kNetworkOrTLS;
      s.TechnicalError = s.Warning;
    }
  }
  set(t.ProbeID, s);
  return s;
}

std::vector<Status> Service::RefreshAll(const base::Context& ctx) {
  // One reading of the file for all probes: a lookup per probe would read
  // and search the whole file again for each of them.
  auto cfg = load(path_);
  if (!cfg.ok()) {
    // Carries no probe identifier and is not cached, so earlier entries stay as they were.
    Status s;
    s.State = kUnknown;
    s.FailureCategory = kConfiguration;
    s.LastCheck = now();
    s.TechnicalError = cfg.error().message();
    return {s};
  }
  std::vector<Status> out;
  for (const auto& t : targets::ControlledTargets(targets::Enabled(cfg.value()), "")) {
    // Each probe gets its own full timeout: with 10 seconds, three stalled probes can take about
    // 30.
    out.push_back(validate(ctx, t));
  }
  return out;
}

}  // namespace kestrovan::probereadiness
