// For the diagnosis package's own files and tests: the pieces of rules and scores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diagnosis/diagnosis.h"
#include "model/report.h"

namespace kestrovan::diagnosis {

// The outage diagnoses of a report (where the line breaks, rather than how
// well it performs) and what they make of the quality rules.
struct Outage {
  std::vector<model::Diagnosis> Diagnoses;
  bool LineDown = false;     // nothing beyond the break answers: quality rules say nothing
  bool GatewayDown = false;  // the break is at or before the gateway
  bool EchoBlocked = false;  // the gateway ignores echoes but forwards traffic
  bool NamesDown = false;    // names do not resolve through the system resolver
  // For a gateway that could not be pinged at all: what else showed it at
  // work (empty when nothing did).
  std::string RouterEvidence;
};
Outage outageDiagnoses(const model::Report& report, const Thresholds& t);
// Measurements the run did not make, because an earlier one showed they
// could not work, say so in their error ("not attempted: ..."); they are no
// evidence either way.
bool NotAttempted(const std::string& error);

// Why pinging was not permitted in this run, and the remedy when the run
// recorded one; nullopt when every echo could be sent.
struct Unmeasured {
  std::string reason, remedy;
};
std::optional<Unmeasured> icmpUnmeasured(const model::Report& report);
// "ICMP_NOT_PERMITTED" (information: what was not measured, why, and how
// to allow it) when pinging was not permitted; `router_evidence` says
// what showed the router at work instead.
std::optional<model::Diagnosis> icmpNotPermitted(const model::Report& report,
                                                 const std::string& router_evidence);

// A direction without a capacity sample one of whose transfers moved data
// without finishing: the line carried data, too slowly to finish within
// the test.
bool cutShort(const std::vector<model::ThroughputRun>& runs, const model::ThroughputStats& stats);

std::optional<model::Diagnosis> dnsRule(const model::Report& report, const Thresholds& t);
std::optional<model::Diagnosis> loadedRule(const model::Report& report, const Thresholds& t);
bool routingRule(const model::Report& report, const Thresholds& t);
// Controlled probes compared by region group; `local_poor` is the verdict
// of the gateway rule.
std::vector<model::Diagnosis> regionalDiagnoses(const model::Report& report, const Thresholds& t,
                                                bool local_poor);

// 100 minus the gateway's loss, jitter and median penalties, clamped.
int64_t localScore(const model::PingStats& gateway);
int64_t clamp(int64_t n);
// "CRITICAL" below 40, "POOR" below 70, otherwise "WARNING".
std::string severity(int64_t score);
// A diagnosis whose confidence follows its evidence count.
model::Diagnosis diag(std::string code, std::string category, std::string severity,
                      std::string summary, std::string technical, std::vector<std::string> evidence,
                      std::vector<std::string> causes, std::vector<std::string> checks);
// The web measurements the destination rule looks at.
std::vector<model::HTTPMeasurement> allHTTP(const model::Report& report);
std::string webTargetID(const model::HTTPMeasurement& m);
// The web measurements whose first byte came late after a normal setup,
// with that post-establishment delay, in order.
using SlowFirstBytes = std::vector<std::pair<model::HTTPMeasurement, double>>;
SlowFirstBytes slowFirstBytes(const model::Report& report, const Thresholds& t);

int64_t scoreDNS(const model::Report& report);
int64_t scoreThroughput(const model::Report& report);
int64_t scoreWeb(const model::Report& report);

// Truncation toward zero to an integer. Values far beyond any real
// measurement (a hand-edited report) saturate instead of overflowing.
int64_t truncate(double x);

}  // namespace kestrovan::diagnosis
