// The report document: one diagnostic run's configuration, measurements,
// analysis and local-network observations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/time.h"
#include "model/records.h"
#include "model/targets.h"
#include "probemodel/probemodel.h"

namespace kestrovan::model {

// The run's configuration.
struct Config {
  // The zero initialisers matter: without them a default-constructed Config would hold
  // indeterminate numbers, and the defaulted comparison below would read them.
  int64_t PingCount = 0;
  // The key for this member, timeout_ns, fixes the unit a reader of the document expects: two
  // seconds is 2000000000 there. The two phase durations below follow the same rule with their own
  // _ns keys.
  base::Duration Timeout{};
  std::string DNSName;
  std::string TCPTarget;
  std::string URL;
  std::string Profile;
  std::string TargetsFile;
  base::Duration BaselineDuration{};
  base::Duration LoadDuration{};
  int64_t MaxBytes = 0;
  double ExpectedDownloadMbps = 0;
  double ExpectedUploadMbps = 0;
  std::string ExpectedSpeedMode;
  // The type is written with its namespace because the member takes the same name: inside the
  // struct the plain name means the member, and using it for the type as well is ill-formed. The
  // structs below do the same wherever a member is named after its type.
  model::ThroughputCriteria ThroughputCriteria;

  // Pairs each JSON key with a pointer to its member, so generic code can walk a record without
  // knowing its type. Nothing ties this list to the declarations above: a member added there but
  // not here still takes part in operator== yet has no key in the document. Being static and
  // constexpr, it needs no object. The using-directive stays inside the body so that the json
  // names do not spread to everything that includes this header.
  static constexpr auto Fields() {
    using namespace base::json;
    // The keys are the document's format and the members are not: a member can be renamed freely
    // here, but changing a key string breaks readers of existing reports. Entries with kOmitEmpty
    // are the ones a report may lack; the others, such as ping_count, carry no such mark.
    return std::make_tuple(F("ping_count", &Config::PingCount), F("timeout_ns", &Config::Timeout),
                           F("dns_name", &Config::DNSName), F("tcp_target", &Config::TCPTarget),
                           F("url", &Config::URL), F("profile", &Config::Profile, kOmitEmpty),
                           F("targets_file", &Config::TargetsFile, kOmitEmpty),
                           F("baseline_duration_ns", &Config::BaselineDuration, kOmitEmpty),
                           F("load_duration_ns", &Config::LoadDuration, kOmitEmpty),
                           F("max_bytes", &Config::MaxBytes, kOmitEmpty),
                           F("expected_download_mbps", &Config::ExpectedDownloadMbps, kOmitEmpty),
                           F("expected_upload_mbps", &Config::ExpectedUploadMbps, kOmitEmpty),
                           F("expected_speed_mode", &Config::ExpectedSpeedMode, kOmitEmpty),
                           F("throughput_criteria", &Config::ThroughputCriteria));
  }
  // Compares member by member in declaration order, so each member type needs its own operator==.
  // The two expected speeds are doubles and compare exactly; a NaN in either would make a Config
  // unequal even to itself.
  bool operator==(const Config&) const = default;
};

// The network found by discovery.
struct NetworkInfo {
  std::string AdapterName;
  int64_t AdapterIndex = 0;
  std::string LocalIPv4;
  // Its key is default_gateway, not the member's name. Other candidates go in PossibleGateways,
  // whose key is optional while this one is not.
  std::string Gateway;
  std::vector<std::string> PossibleGateways;
  std::vector<std::string> DNSServers;
  std::string RawDiscovery;
  std::string Error;

  static constexpr auto Fields() {
    using namespace base::json;
    // dns_servers has no kOmitEmpty although possible_gateways does, so an empty server list is
    // not dropped in the way an empty candidate list is.
    return std::make_tuple(F("adapter_name", &NetworkInfo::AdapterName),
                           F("adapter_index", &NetworkInfo::AdapterIndex),
                           F("local_ipv4", &NetworkInfo::LocalIPv4),
                           F("default_gateway", &NetworkInfo::Gateway),
                           F("possible_gateways", &NetworkInfo::PossibleGateways, kOmitEmpty),
                           F("dns_servers", &NetworkInfo::DNSServers),
                           F("raw_discovery", &NetworkInfo::RawDiscovery, kOmitEmpty),
                           F("error", &NetworkInfo::Error, kOmitEmpty));
  }
  bool operator==(const NetworkInfo&) const = default;
};

// Failure counts of one controlled probe.
struct FailureSummary {
  int64_t ICMPSent = 0;
  int64_t ICMPTimeouts = 0;
  // Stored beside the two counts above, not computed from them here, so code that changes ICMPSent
  // or ICMPTimeouts has to set this as well.
  double ICMPLossPercent = 0;
  int64_t ProbeHTTPFailures = 0;
  int64_t TCPFailures = 0;
  int64_t TransportFailures = 0;
  int64_t TransferFailures = 0;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("icmp_sent", &FailureSummary::ICMPSent),
                           F("icmp_timeouts", &FailureSummary::ICMPTimeouts),
                           F("icmp_loss_percent", &FailureSummary::ICMPLossPercent),
                           F("probe_http_failures", &FailureSummary::ProbeHTTPFailures),
                           F("tcp_failures", &FailureSummary::TCPFailures),
                           F("transport_failures", &FailureSummary::TransportFailures),
                           F("transfer_failures", &FailureSummary::TransferFailures));
  }
  bool operator==(const FailureSummary&) const = default;
};

// The measurements of one controlled probe.
struct RegionalProbeResult {
  std::string TargetID;
  std::string ProbeID;
  std::string DisplayName;
  std::string Region;
  std::string Country;
  base::Time StartedAt;
  base::Time FinishedAt;
  probemodel::Validation Validation;
  // Samples and statistics live side by side in the phase and must agree. The RefusePing fixture
  // shows the pattern for a refused echo: one sample with the error, and cleared statistics whose
  // NotMeasured gives the reason.
  model::LatencyPhase Latency;
  model::LoadedLatency LoadedLatency;
  model::TCPMeasurement TCP;
  model::HTTPMeasurement HTTP;
  model::ThroughputResult Throughput;
  model::TraceResult Traceroute;
  int64_t TotalBytes = 0;
  std::string Error;
  std::string ErrorKind;
  // Written under failure_summary, unlike the member's name. It has no kOmitEmpty, so a probe
  // without failures still shows its zero counts.
  model::FailureSummary Failures;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(
        F("target_id", &RegionalProbeResult::TargetID),
        F("probe_id", &RegionalProbeResult::ProbeID),
        F("display_name", &RegionalProbeResult::DisplayName),
        F("region", &RegionalProbeResult::Region), F("country", &RegionalProbeResult::Country),
        F("started_at", &RegionalProbeResult::StartedAt),
        F("finished_at", &RegionalProbeResult::FinishedAt),
        F("validation", &RegionalProbeResult::Validation),
        F("latency", &RegionalProbeResult::Latency),
        F("loaded_latency", &RegionalProbeResult::LoadedLatency),
        F("tcp", &RegionalProbeResult::TCP), F("http", &RegionalProbeResult::HTTP),
        F("throughput", &RegionalProbeResult::Throughput),
        F("traceroute", &RegionalProbeResult::Traceroute),
        F("total_bytes", &RegionalProbeResult::TotalBytes),
        F("error", &RegionalProbeResult::Error, kOmitEmpty),
        F("error_kind", &RegionalProbeResult::ErrorKind, kOmitEmpty),
        F("failure_summary", &RegionalProbeResult::Failures));
  }
  // Equality reaches into the nested measurements and includes both timestamps, so two probes with
  // the same readings taken at different times are not equal.
  bool operator==(const RegionalProbeResult&) const = default;
};

// A kind of measurement this run could not make at all, why, and the one
// change that would allow it.
struct UnavailableCapability {
  std::string Capability;  // as named in unavailable_capabilities: "ICMP"
  // The order of these three members is part of the interface: RefusePing builds an entry by
  // position as {"ICMP", why, remedy}. All are strings, so swapping two of them would still
  // compile and put the text under the wrong key.
  std::string Reason;
  std::string Remedy;

  static constexpr auto Fields() {
    using namespace base::json;
    // Only the remedy is optional, for cases where no change would help; the capability and its
    // reason are not marked to be dropped.
    return std::make_tuple(F("capability", &UnavailableCapability::Capability),
                           F("reason", &UnavailableCapability::Reason),
                           F("remedy", &UnavailableCapability::Remedy, kOmitEmpty));
  }
  bool operator==(const UnavailableCapability&) const = default;
};

// Kinds of ReachabilityCheck.
inline constexpr const char* kReachEcho = "ICMP_ECHO";
// These are plain character pointers. Comparing one with a std::string member compares the text,
// but comparing two such pointers with == compares addresses.
inline constexpr const char* kReachTCP = "TCP_CONNECT";
inline constexpr const char* kReachTrace = "TRACEROUTE";
// Where a checked address came from.
inline constexpr const char* kReachDNSServer = "NETWORK_DNS_SERVER";
inline constexpr const char* kReachTargetResolver = "TARGET_RESOLVER";

// One check, made by address once names stopped resolving, of whether
// anything beyond the router answers: a resolver's address asked by echo
// or on its DNS port, or traced.
struct ReachabilityCheck {
  // Takes one of the kReach kind values above, while Source takes one of the two address-origin
  // values. Both are plain strings, so the compiler will not catch one used for the other.
  std::string Kind;
  std::string Address;
  int64_t Port = 0;  // TCP_CONNECT
  std::string Source;
  std::string TargetID;  // the targets-file resolver, for TARGET_RESOLVER
  base::Time StartedAt;
  double DurationMS = 0;
  // Its key has no kOmitEmpty, so a check nobody answered still says false outright; answered_by,
  // detail and error may be missing.
  bool Answered = false;
  // Who answered: the address itself, or for a trace the furthest hop
  // beyond the router.
  std::string AnsweredBy;
  std::string Detail;
  std::string Error;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(
        F("kind", &ReachabilityCheck::Kind), F("address", &ReachabilityCheck::Address),
        F("port", &ReachabilityCheck::Port, kOmitEmpty), F("source", &ReachabilityCheck::Source),
        F("target_id", &ReachabilityCheck::TargetID, kOmitEmpty),
        F("started_at", &ReachabilityCheck::StartedAt),
        F("duration_ms", &ReachabilityCheck::DurationMS),
        F("answered", &ReachabilityCheck::Answered),
        F("answered_by", &ReachabilityCheck::AnsweredBy, kOmitEmpty),
        F("detail", &ReachabilityCheck::Detail, kOmitEmpty),
        F("error", &ReachabilityCheck::Error, kOmitEmpty));
  }
  bool operator==(const ReachabilityCheck&) const = default;
};

// Where a connectivity check's known answer comes from.
inline constexpr const char* kCheckProbeHealth = "PROBE_HEALTH";
inline constexpr const char* kCheckTargetsFile = "TARGETS_FILE";
// What a connectivity check found.
inline constexpr const char* kCheckAsExpected = "AS_EXPECTED";
inline constexpr const char* kCheckRedirected = "REDIRECTED";
inline constexpr const char* kCheckOtherContent = "OTHER_CONTENT";
inline constexpr const char* kCheckNoAnswer = "NO_ANSWER";
// The outcome for a request that was not made, kept apart from NO_ANSWER so that silence from the
// network is not confused with not having asked.
inline constexpr const char* kCheckNotAttempted = "NOT_ATTEMPTED";

// One plain-HTTP request to an address whose answer is known, the way a
// network waiting for sign-in is recognised: redirected or answered with
// other content, the network intercepts.
struct ConnectivityCheck {
  std::string Source;
  std::string TargetID;  // the probe's, for PROBE_HEALTH
  std::string URL;
  // In the targets file a status of 0 stands for 204, a rule applied by
  // ConnectivityCheckConfig::Status(). This record has no such rule, so a 0 here would be reported
  // as 0.
  int64_t ExpectedStatus = 0;
  std::string Expected;  // the known answer, in words
  base::Time StartedAt;
  double DurationMS = 0;
  // Zero cannot be mistaken for a real answer, since HTTP status codes have three digits; the key
  // is optional for that reason.
  int64_t StatusCode = 0;
  std::string Location;
  int64_t BodyBytes = 0;
  // Holds one of the outcome values above, from AS_EXPECTED to NOT_ATTEMPTED. It is required in
  // the document, while the detail and error that may explain it are optional.
  std::string Outcome;
  std::string Detail;
  std::string Error;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(
        F("source", &ConnectivityCheck::Source),
        F("target_id", &ConnectivityCheck::TargetID, kOmitEmpty), F("url", &ConnectivityCheck::URL),
        F("expected_status", &ConnectivityCheck::ExpectedStatus),
        F("expected", &ConnectivityCheck::Expected), F("started_at", &ConnectivityCheck::StartedAt),
        F("duration_ms", &ConnectivityCheck::DurationMS),
        F("status_code", &ConnectivityCheck::StatusCode, kOmitEmpty),
        F("location", &ConnectivityCheck::Location, kOmitEmpty),
        F("body_bytes", &ConnectivityCheck::BodyBytes, kOmitEmpty),
        F("outcome", &ConnectivityCheck::Outcome),
        F("detail", &ConnectivityCheck::Detail, kOmitEmpty),
        F("error", &ConnectivityCheck::Error, kOmitEmpty));
  }
  bool operator==(const ConnectivityCheck&) const = default;
};

// One diagnostic run: configuration, measurements and analysis.
struct Report {
  int64_t SchemaVersion = 0;
  std::string MeasurementSchemaVersion;
  std::string DiagnosticAlgorithmVersion;
  std::string AgentVersion;
  std::string Platform;
  std::string ReleaseChannel;
  std::string ConnectionType;
  std::vector<std::string> AvailableCapabilities;
  std::vector<std::string> UnavailableCapabilities;
  // Goes with the plain names in UnavailableCapabilities: code that adds to one list has to add to
  // the other, as RefusePing does for ICMP.
  std::vector<UnavailableCapability> UnavailableReasons;  // one per unavailable capability
  base::Time StartedAt;
  base::Time FinishedAt;
  model::Config Config;
  // Holds the targets by value, so the report stays complete whatever later happens to the
  // configuration they came from.
  std::vector<Target> TargetsUsed;
  model::NetworkInfo Network;
  // The keys gateway_ping_samples and gateway_ping_statistics show that these echoes went to the
  // gateway; pings of the probes are kept in RegionalProbes.
  std::vector<PingSample> Pings;
  model::PingStats PingStats;
  model::LatencyPhase Baseline;
  model::LoadedLatency LoadedLatency;
  std::vector<DNSMeasurement> DNS;
  model::TCPMeasurement TCP;
  // The key differs from that of the single TCP member above by one final "s" (tcp_measurement,
  // tcp_measurements). HTTP and the traces are paired in the same way, so check both ends when
  // editing an entry in Fields.
  std::vector<TCPMeasurement> TCPMeasurements;
  model::HTTPMeasurement HTTP;
  std::vector<HTTPMeasurement> HTTPMeasurements;
  model::ThroughputResult Throughput;
  model::TraceResult Trace;
  std::vector<TraceResult> Traces;
  // Made only when names stopped resolving, or when something failed.
  std::vector<ReachabilityCheck> ReachabilityChecks;
  std::vector<ConnectivityCheck> ConnectivityChecks;
  std::vector<Diagnosis> Diagnoses;
  // Written under the key diagnosis, while Diagnoses above uses diagnoses. The two lists hold
  // different types, and the similar keys are easy to swap.
  std::vector<Finding> Findings;
  model::HealthScores HealthScores;
  std::vector<RegionalProbeResult> RegionalProbes;
  // Why no controlled probe carried the measurements, and what did instead;
  // empty when a trusted probe did.
  std::string ProbeNote;
  std::string CompletionStatus;
  std::string IncompleteReason;
  std::vector<LocalDevice> LocalDevices;
  model::LocalTrafficSample PreTestTraffic;
  // Has the same type as PreTestTraffic, so exchanging the two compiles without complaint; only
  // the keys pre_test_traffic and during_test_traffic tell a reader which is which.
  model::LocalTrafficSample DuringTestTraffic;
  model::ContaminationAssessment TestContamination;
  model::LocalSecurityReport LocalSecurity;

  static constexpr auto Fields() {
    using namespace base::json;
    // The entries follow the declaration order above, which makes a missing one easy to spot by
    // reading the two lists side by side.
    return std::make_tuple(
        F("schema_version", &Report::SchemaVersion),
        F("measurement_schema_version", &Report::MeasurementSchemaVersion, kOmitEmpty),
        F("diagnostic_algorithm_version", &Report::DiagnosticAlgorithmVersion, kOmitEmpty),
        F("agent_version", &Report::AgentVersion), F("platform", &Report::Platform, kOmitEmpty),
        F("release_channel", &Report::ReleaseChannel, kOmitEmpty),
        F("connection_type", &Report::ConnectionType, kOmitEmpty),
        F("available_capabilities", &Report::AvailableCapabilities, kOmitEmpty),
        F("unavailable_capabilities", &Report::UnavailableCapabilities, kOmitEmpty),
        F("unavailable_reasons", &Report::UnavailableReasons, kOmitEmpty),
        F("started_at", &Report::StartedAt), F("finished_at", &Report::FinishedAt),
        F("config", &Report::Config), F("targets_used", &Report::TargetsUsed, kOmitEmpty),
        F("network", &Report::Network), F("gateway_ping_samples", &Report::Pings),
        F("gateway_ping_statistics", &Report::PingStats), F("baseline_latency", &Report::Baseline),
        F("loaded_latency", &Report::LoadedLatency), F("dns_measurements", &Report::DNS),
        F("tcp_measurement", &Report::TCP),
        F("tcp_measurements", &Report::TCPMeasurements, kOmitEmpty),
        F("http_tls_measurement", &Report::HTTP),
        F("http_tls_measurements", &Report::HTTPMeasurements, kOmitEmpty),
        F("throughput", &Report::Throughput), F("traceroute", &Report::Trace),
        F("traceroutes", &Report::Traces, kOmitEmpty),
        F("reachability_checks", &Report::ReachabilityChecks, kOmitEmpty),
        F("connectivity_checks", &Report::ConnectivityChecks, kOmitEmpty),
        F("diagnoses", &Report::Diagnoses, kOmitEmpty),
        F("diagnosis", &Report::Findings, kOmitEmpty), F("health_scores", &Report::HealthScores),
        F("regional_probes", &Report::RegionalProbes, kOmitEmpty),
        F("probe_note", &Report::ProbeNote, kOmitEmpty),
        F("completion_status", &Report::CompletionStatus, kOmitEmpty),
        F("incomplete_reason", &Report::IncompleteReason, kOmitEmpty),
        F("local_devices", &Report::LocalDevices, kOmitEmpty),
        F("pre_test_traffic", &Report::PreTestTraffic),
        F("during_test_traffic", &Report::DuringTestTraffic),
        F("test_contamination", &Report::TestContamination),
        F("local_security", &Report::LocalSecurity));
  }
  // Covers the whole tree, including both run times and each list in order: the same devices or
  // findings in a different sequence make two reports unequal.
  bool operator==(const Report&) const = default;
};

}  // namespace kestrovan::model
