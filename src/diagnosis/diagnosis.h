// The analysis of a finished report: the rule engine that turns its
// measurements into ordered plain-language diagnoses, the regional
// comparison of controlled probes, and the health scores.
//
// Everything here is a pure function of the report (and a thresholds
// record): no I/O, no clock, no shared state, so any thread may call it.
// The order in which rules append is part of the result; readers display
// the list as it comes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/report.h"

namespace kestrovan::diagnosis {

// The version of the rules and of the scores; stored in reports.
inline constexpr const char* kAlgorithmVersion = "0.3.6";

// Limits for controlled-probe paths of one region group.
struct RegionThreshold {
  double MaxJitterMS = 0;
  double MaxLossPercent = 0;
  double MinDownloadMbps = 0;  // 0: no download floor
};

// The tunable limits of the engine (milliseconds, percent, plain ratios).
struct Thresholds {
  double GatewayLatencyWarningMS = 0;
  double GatewayJitterWarningMS = 0;
  double LocalLossWarningPercent = 0;
  double ExternalLossWarningPercent = 0;
  double HighLatencyMS = 0;
  double HighJitterMS = 0;
  double DNSRatioWarning = 0;
  double DNSDifferenceWarningMS = 0;
  double LoadedInflationWarningMS = 0;
  double LoadedInflationPoorMS = 0;
  double LoadedRatioWarning = 0;
  double ServerDelayWarningMS = 0;
  double TraceIncreaseMS = 0;
  // Keyed by target group ("SOUTH_AFRICA", ...); "DEFAULT" for the rest.
  std::map<std::string, RegionThreshold> Regional;
};

// A fresh record with the default limits (a new map on every call).
Thresholds DefaultThresholds();

// The diagnoses of `report` under the default limits.
std::vector<model::Diagnosis> Evaluate(const model::Report& report);
// The diagnoses of `report` under `t`; never empty.
std::vector<model::Diagnosis> EvaluateWith(const model::Report& report, const Thresholds& t);

// Whether `address` lies beyond the router of `network`: not the gateway
// nor this computer, not loopback or link-local, and not on the home
// network (a private IPv4 address in this computer's /24). A text that is
// no address is not.
bool BeyondRouter(const model::NetworkInfo& network, const std::string& address);

// Whether a certificate name covers `host` (lower case; one leading
// wildcard label).
bool CertificateNameCovers(const std::string& pattern, const std::string& host);

// Seven sub-scores from 0 to 100 and the overall internet health.
model::HealthScores Score(const model::Report& report);

}  // namespace kestrovan::diagnosis
