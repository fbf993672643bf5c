// Records a report is made of below its top level: measurements, analysis
// and local-network observations. Plain values with a fixed JSON form (the
// field tables below); they carry no behaviour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/time.h"

namespace kestrovan::model {

// A record that failed keeps the error's text for people ("error") and,
// beside it, the error's kind as a stable code ("error_kind", the codes of
// base::ErrorKindCode: "TIMED_OUT", "REFUSED", "NAME_NOT_FOUND", "TLS",
// ...). Rules decide on the kind; the kind is empty when the failure was
// not classified, and in reports written before kinds were stored, whose
// texts alone then decide.

// The error kind of an echo that was never sent because this process may
// not send echo requests at all (a missing privilege, not the network);
// its Error says why. Such a sample is neither sent nor lost.
inline constexpr const char* kErrorNotPermitted =
    base::ErrorKindCode(base::ErrorKind::kNotPermitted);

// One echo attempt.
struct PingSample {
  // Written even when it is 0, so a series may count from 0 without its first sample losing its
  // number in the JSON.
  int64_t Sequence = 0;
  base::Time StartedAt;
  // There is no separate unset state: 0 is left out of the JSON, so a missing duration_ms and a
  // duration of 0 look the same. Success is written either way and tells a reader whether the
  // duration means anything.
  double DurationMS = 0;
  bool Success = false;
  std::string Address;
  // 0 doubles as "not known", because the field table leaves a zero out.
  int64_t TTL = 0;
  std::string Error;
  std::string ErrorKind;  // empty, or kErrorNotPermitted
  std::string Raw;

  // The record's JSON form as a tuple of entries, each a key, a pointer to member and an optional
  // flag. Being static and constexpr, it can be walked without an object. A new member needs an
  // entry here as well: without one it still takes part in operator== but does not reach the JSON,
  // so a sample that was written and read back could compare unequal to the one it came from.
  static constexpr auto Fields() {
    using namespace base::json;
    // Entries are tied to members by pointer, not by position, so members can be renamed or
    // reordered freely. The key strings are the stored format: changing one makes reports that
    // were already written unreadable for that field.
    return std::make_tuple(
        F("sequence", &PingSample::Sequence), F("started_at", &PingSample::StartedAt),
        F("duration_ms", &PingSample::DurationMS, kOmitEmpty), F("success", &PingSample::Success),
        F("address", &PingSample::Address, kOmitEmpty), F("ttl", &PingSample::TTL, kOmitEmpty),
        F("error", &PingSample::Error, kOmitEmpty),
        F("error_kind", &PingSample::ErrorKind, kOmitEmpty),
        F("raw", &PingSample::Raw, kOmitEmpty));
  }
  // Compares member by member in declaration order, the Raw text included. Doubles are compared
  // exactly: 12.5 and 12.500001 differ, and a NaN duration makes a sample unequal even to its own
  // copy.
  bool operator==(const PingSample&) const = default;
};

// Summary of an echo series.
struct PingStats {
  // Attempts that were not permitted count as neither sent nor lost. With 10 attempts of which 2
  // were not permitted and 1 went unanswered, this is 8, Received is 7 and Lost is 1. The number
  // of samples is therefore no substitute for this count.
  int64_t Sent = 0;
  int64_t Received = 0;
  int64_t Lost = 0;
  double LossPercent = 0;
  // The timings from here on start at 0 and have no unset state. With no reply there is nothing to
  // take a minimum or median of, so check Received before reading a 0 as a very fast line.
  double MinMS = 0;
  double MedianMS = 0;
  double AvgMS = 0;
  double MaxMS = 0;
  double JitterMS = 0;
  double StdDevMS = 0;
  double P95MS = 0;
  double P99MS = 0;
  // Why the series measured nothing at all (every attempt was not
  // permitted); empty for a series that was measured, however badly.
  std::string NotMeasured;

  static constexpr auto Fields() {
    using namespace base::json;
    // The figures carry no kOmitEmpty, so a loss of 0 percent appears as an explicit 0 and not as
    // a missing key. Only the reason text is optional. Two keys spell out what the member
    // shortens: AvgMS is "average_ms" and StdDevMS is "standard_deviation_ms".
    return std::make_tuple(F("sent", &PingStats::Sent), F("received", &PingStats::Received),
                           F("lost", &PingStats::Lost), F("loss_percent", &PingStats::LossPercent),
                           F("min_ms", &PingStats::MinMS), F("median_ms", &PingStats::MedianMS),
                           F("average_ms", &PingStats::AvgMS), F("max_ms", &PingStats::MaxMS),
                           F("jitter_ms", &PingStats::JitterMS),
                           F("standard_deviation_ms", &PingStats::StdDevMS),
                           F("p95_ms", &PingStats::P95MS), F("p99_ms", &PingStats::P99MS),
                           F("not_measured", &PingStats::NotMeasured, kOmitEmpty));
  }
  bool operator==(const PingStats&) const = default;
};

// A timed latency series taken in one load condition.
struct LatencyPhase {
  std::string State;
  std::string TargetID;
  std::string Target;
  base::Time StartedAt;
  base::Time FinishedAt;
  std::vector<PingSample> Samples;
  // Stored beside the samples and not computed on access. Code that adds, drops or edits entries
  // of Samples must work this out again, or the report will contradict itself.
  model::PingStats Statistics;

  static constexpr auto Fields() {
    using namespace base::json;
    // target_id has no kOmitEmpty here, so a phase without one still writes the key. The DNS, TCP,
    // HTTP and traceroute records leave an empty one out.
    return std::make_tuple(
        F("state", &LatencyPhase::State), F("target_id", &LatencyPhase::TargetID),
        F("target", &LatencyPhase::Target), F("started_at", &LatencyPhase::StartedAt),
        F("finished_at", &LatencyPhase::FinishedAt), F("samples", &LatencyPhase::Samples),
        F("statistics", &LatencyPhase::Statistics));
  }
  bool operator==(const LatencyPhase&) const = default;
};

// Idle, download-loaded and upload-loaded latency.
struct LoadedLatency {
  // The three phases are held by value, each with its own samples, times and statistics, so this
  // record can be copied or stored without reference to anything else.
  model::LatencyPhase Idle;
  model::LatencyPhase Download;
  model::LatencyPhase Upload;
  // This and the three values below are stored results, which nothing here recomputes when a phase
  // changes. The inflations are in milliseconds, the ratios have no unit. They are written even at
  // 0, so a 0 can also mean that nothing was filled in.
  double DownloadInflationMS = 0;
  double UploadInflationMS = 0;
  double DownloadRatio = 0;
  double UploadRatio = 0;

  static constexpr auto Fields() {
    using namespace base::json;
    // The keys of the loaded phases end in "_load", while their members are plain Download and
    // Upload. That keeps them apart from the inflation and ratio keys, which begin with the same
    // words.
    return std::make_tuple(F("idle", &LoadedLatency::Idle),
                           F("download_load", &LoadedLatency::Download),
                           F("upload_load", &LoadedLatency::Upload),
                           F("download_inflation_ms", &LoadedLatency::DownloadInflationMS),
                           F("upload_inflation_ms", &LoadedLatency::UploadInflationMS),
                           F("download_ratio", &LoadedLatency::DownloadRatio),
                           F("upload_ratio", &LoadedLatency::UploadRatio));
  }
  bool operator==(const LoadedLatency&) const = default;
};

// One resolver to measure.
struct DNSTarget {
  std::string Label;
  std::string Server;
  std::string TargetID;

  static constexpr auto Fields() {
    using namespace base::json;
    // Label and Server are written even when empty. Only target_id is optional, so a resolver
    // without one yields an object of two keys.
    return std::make_tuple(F("label", &DNSTarget::Label), F("server", &DNSTarget::Server),
                           F("target_id", &DNSTarget::TargetID, kOmitEmpty));
  }
  bool operator==(const DNSTarget&) const = default;
};

// One timed lookup.
struct DNSMeasurement {
  // A full copy of the resolver's description, written as a nested object, so a measurement can be
  // read without the list of targets it was taken from.
  model::DNSTarget Target;
  std::string Name;
  base::Time StartedAt;
  double DurationMS = 0;
  // Left out of the JSON when empty. A lookup can lack addresses because it failed or because the
  // name has none, so Error and RCode have to be read with it.
  std::vector<std::string> Addresses;
  // In DNS, 0 is the code for "no error", and it is also the starting value here and is left out
  // of the JSON. A missing rcode therefore does not prove that a resolver answered: a lookup that
  // timed out looks the same in this field, and Error tells the two apart.
  int64_t RCode = 0;
  std::string Error;
  std::string ErrorKind;
  std::string RawResponseHex;
  std::string MeasurementContext;
  std::string CacheStatus;

  static constexpr auto Fields() {
    using namespace base::json;
    // duration_ms is written even at 0, unlike in PingSample, so a failed lookup has the key too.
    // The address list, response code, error texts and context strings appear only when they hold
    // something.
    return std::make_tuple(
        F("target", &DNSMeasurement::Target), F("name", &DNSMeasurement::Name),
        F("started_at", &DNSMeasurement::StartedAt), F("duration_ms", &DNSMeasurement::DurationMS),
        F("addresses", &DNSMeasurement::Addresses, kOmitEmpty),
        F("rcode", &DNSMeasurement::RCode, kOmitEmpty),
        F("error", &DNSMeasurement::Error, kOmitEmpty),
        F("error_kind", &DNSMeasurement::ErrorKind, kOmitEmpty),
        F("raw_response_hex", &DNSMeasurement::RawResponseHex, kOmitEmpty),
        F("measurement_context", &DNSMeasurement::MeasurementContext, kOmitEmpty),
        F("cache_status", &DNSMeasurement::CacheStatus, kOmitEmpty));
  }
  bool operator==(const DNSMeasurement&) const = default;
};

// One timed TCP connect.
struct TCPMeasurement {
  std::string Target;
  std::string TargetID;
  base::Time StartedAt;
  // Present in the JSON for failed connects too. Check Error before using it as a connect time, or
  // failures will be mixed into the latency figures.
  double DurationMS = 0;
  std::string LocalAddress;
  std::string RemoteAddress;
  std::string Error;
  std::string ErrorKind;

  static constexpr auto Fields() {
    using namespace base::json;
    // Either address may be missing: an empty one is left out, so a reader must not rely on both
    // keys being there.
    return std::make_tuple(
        F("target", &TCPMeasurement::Target), F("target_id", &TCPMeasurement::TargetID, kOmitEmpty),
        F("started_at", &TCPMeasurement::StartedAt), F("duration_ms", &TCPMeasurement::DurationMS),
        F("local_address", &TCPMeasurement::LocalAddress, kOmitEmpty),
        F("remote_address", &TCPMeasurement::RemoteAddress, kOmitEmpty),
        F("error", &TCPMeasurement::Error, kOmitEmpty),
        F("error_kind", &TCPMeasurement::ErrorKind, kOmitEmpty));
  }
  bool operator==(const TCPMeasurement&) const = default;
};

// One timed HTTPS exchange.
struct HTTPMeasurement {
  std::string URL;
  std::string TargetID;
  base::Time StartedAt;
  // The phase times are written even at 0, and a 0 does not say whether a phase was instant or did
  // not happen, as when the exchange failed earlier. Nothing in this record makes the phases add
  // up to TotalMS, so do not derive one from the others.
  double DNSMS = 0;
  double TCPConnectMS = 0;
  double TLSHandshakeMS = 0;
  double TTFBMS = 0;
  double TotalMS = 0;
  // 0 is not a valid HTTP status, so it serves as "no response was received" and is left out of
  // the JSON.
  int64_t StatusCode = 0;
  std::string Protocol;
  int64_t BytesRead = 0;
  std::string Error;
  std::string ErrorKind;
  std::string Hostname;
  // This and DNSCacheStatus match the MeasurementContext and CacheStatus of DNSMeasurement. The
  // dns_ prefix in their keys keeps them from being taken for properties of the HTTP exchange
  // itself.
  std::string DNSMeasurementContext;
  std::string DNSCacheStatus;
  // Filled only when the exchange failed on the server's certificate: the
  // certificate that was presented, read again without verification, so
  // that one certificate shown for every destination (a sign-in portal or
  // an intercepting proxy) can be recognised.
  std::string PeerCertificateSHA256;
  // Filled under the same condition as the fingerprint above, so an empty list is the normal case
  // and says nothing against the certificate of a successful exchange.
  std::vector<std::string> PeerCertificateNames;

  static constexpr auto Fields() {
    using namespace base::json;
    // bytes_read has no kOmitEmpty although status_code and protocol do, so an exchange that read
    // nothing still says so with a 0.
    return std::make_tuple(
        F("url", &HTTPMeasurement::URL), F("target_id", &HTTPMeasurement::TargetID, kOmitEmpty),
        F("started_at", &HTTPMeasurement::StartedAt), F("dns_ms", &HTTPMeasurement::DNSMS),
        F("tcp_connect_ms", &HTTPMeasurement::TCPConnectMS),
        F("tls_handshake_ms", &HTTPMeasurement::TLSHandshakeMS),
        F("ttfb_ms", &HTTPMeasurement::TTFBMS), F("total_ms", &HTTPMeasurement::TotalMS),
        F("status_code", &HTTPMeasurement::StatusCode, kOmitEmpty),
        F("protocol", &HTTPMeasurement::Protocol, kOmitEmpty),
        F("bytes_read", &HTTPMeasurement::BytesRead),
        F("error", &HTTPMeasurement::Error, kOmitEmpty),
        F("error_kind", &HTTPMeasurement::ErrorKind, kOmitEmpty),
        F("hostname", &HTTPMeasurement::Hostname, kOmitEmpty),
        F("dns_measurement_context", &HTTPMeasurement::DNSMeasurementContext, kOmitEmpty),
        F("dns_cache_status", &HTTPMeasurement::DNSCacheStatus, kOmitEmpty),
        F("peer_certificate_sha256", &HTTPMeasurement::PeerCertificateSHA256, kOmitEmpty),
        F("peer_certificate_names", &HTTPMeasurement::PeerCertificateNames, kOmitEmpty));
  }
  bool operator==(const HTTPMeasurement&) const = default;
};

// One probe of a traceroute hop.
struct TraceProbe {
  double DurationMS = 0;
  // Success and Timeout are separate flags, and nothing here ties them together. Both false is
  // possible, for a probe that failed in some other way, so "not successful" must not be read as
  // "timed out".
  bool Success = false;
  bool Timeout = false;

  static constexpr auto Fields() {
    using namespace base::json;
    // A zero duration is left out while both flags are written, so a probe that timed out still
    // has an entry and keeps its place in the hop's list.
    return std::make_tuple(F("duration_ms", &TraceProbe::DurationMS, kOmitEmpty),
                           F("success", &TraceProbe::Success), F("timeout", &TraceProbe::Timeout));
  }
  bool operator==(const TraceProbe&) const = default;
};

// One line of a traceroute.
struct TraceHop {
  int64_t Hop = 0;
  std::string Hostname;
  // IP holds one address and Addresses a list, since probes of the same hop can be answered by
  // different routers. Nothing here keeps the two in step, so code that changes one has to see to
  // the other.
  std::string IP;
  std::vector<std::string> Addresses;
  // A plain list of numbers has no room for a probe without an answer, whereas Probes can hold
  // one. With three probes of which the second timed out, Probes can have 3 entries and this list
  // 2, so an index into one need not fit the other.
  std::vector<double> LatenciesMS;
  std::vector<TraceProbe> Probes;
  bool TimedOut = false;
  std::string Raw;

  static constexpr auto Fields() {
    using namespace base::json;
    // raw is written here even when empty, while the raw text of the whole TraceResult is left out
    // when empty.
    return std::make_tuple(F("hop", &TraceHop::Hop), F("hostname", &TraceHop::Hostname, kOmitEmpty),
                           F("ip", &TraceHop::IP, kOmitEmpty),
                           F("addresses", &TraceHop::Addresses, kOmitEmpty),
                           F("latencies_ms", &TraceHop::LatenciesMS, kOmitEmpty),
                           F("probes", &TraceHop::Probes, kOmitEmpty),
                           F("timed_out", &TraceHop::TimedOut), F("raw", &TraceHop::Raw));
  }
  bool operator==(const TraceHop&) const = default;
};

// A jump in latency between two hops.
struct TraceIncrease {
  // The hops are given as plain integers and not as pointers into TraceResult::Hops, so copying a
  // result or growing its hop vector cannot leave them dangling.
  int64_t FromHop = 0;
  int64_t ToHop = 0;
  double IncreaseMS = 0;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("from_hop", &TraceIncrease::FromHop),
                           F("to_hop", &TraceIncrease::ToHop),
                           F("increase_ms", &TraceIncrease::IncreaseMS));
  }
  bool operator==(const TraceIncrease&) const = default;
};

// One traceroute.
struct TraceResult {
  std::string Target;
  std::string TargetID;
  base::Time StartedAt;
  // Independent of Error: a trace can hold the hops it reached and an error as well. A non-empty
  // list is thus no proof that the trace completed.
  std::vector<TraceHop> Hops;
  std::vector<TraceIncrease> MajorRTTIncreases;
  std::string Error;
  std::string ErrorKind;
  std::string Raw;

  static constexpr auto Fields() {
    using namespace base::json;
    // hops has no kOmitEmpty and major_rtt_increases does, so a trace without notable jumps has no
    // key for them and readers must accept its absence.
    return std::make_tuple(F("target", &TraceResult::Target),
                           F("target_id", &TraceResult::TargetID, kOmitEmpty),
                           F("started_at", &TraceResult::StartedAt), F("hops", &TraceResult::Hops),
                           F("major_rtt_increases", &TraceResult::MajorRTTIncreases, kOmitEmpty),
                           F("error", &TraceResult::Error, kOmitEmpty),
                           F("error_kind", &TraceResult::ErrorKind, kOmitEmpty),
                           F("raw", &TraceResult::Raw, kOmitEmpty));
  }
  bool operator==(const TraceResult&) const = default;
};

// One transfer.
struct ThroughputRun {
  std::string Direction;
  std::string TargetID;
  std::string URL;
  base::Time StartedAt;
  int64_t BytesTransferred = 0;
  double DurationMS = 0;
  // BitsPerSecond and Mbps hold the same rate in two units and are stored separately. Whoever
  // fills or corrects a run must set both: Unfinished() looks only at Mbps.
  double BitsPerSecond = 0;
  double Mbps = 0;
  int64_t StatusCode = 0;
  std::string Error;
  std::string ErrorKind;
  // What the run was asked to move. 0 or less means that no amount was set, and Unfinished() then
  // applies no upper limit.
  int64_t IntendedBytes = 0;
  int64_t ActualBytesSent = 0;
  int64_t ServerConfirmedBytes = 0;
  // Kept apart from SampleClass and not consulted by Unfinished(). Setting one does not change the
  // other.
  bool Valid = false;
  int64_t PayloadSizeBytes = 0;
  double TransferDurationMS = 0;
  double TCPConnectMS = 0;
  // Two flags and not one, both written in every case. Both start as false, which leaves room for
  // a run whose connection was not looked at, so do not treat either as the negation of the other.
  bool ConnectionReused = false;
  bool NewConnection = false;
  std::string HTTPVersion;
  double ServerProcessingMS = 0;
  bool SingleStream = false;
  std::string AdaptiveStepReason;
  int64_t ConfiguredDataCapBytes = 0;
  // Left out of the JSON at 0, so a used-up cap and a run without a recorded cap look alike in
  // this key. ConfiguredDataCapBytes tells them apart.
  int64_t DataCapRemainingBefore = 0;
  // Plain text compared letter by letter, in capitals. It is empty until a class has been
  // assigned, and Unfinished() returns false for such a run whatever it moved.
  std::string SampleClass;
  bool CapacityEligible = false;
  double CapacityDurationMS = 0;
  double ClientWriteDurationMS = 0;
  double ServerReceiveDurationMS = 0;
  std::string CapacityExclusionReason;

  // A transfer that moved data without finishing (its phase or its own
  // deadline stopped it, or the connection broke): a line too slow or too
  // lossy for it, unlike one that failed outright or sent more than asked.
  // Reads the class the statistics wrote.
  bool Unfinished() const {
    // The four conditions hold together. A class of "INVALID", 4,000,000 of 10,000,000 bytes moved
    // and a rate of 3.2 Mbps give true. No bytes or a rate of 0 gives false, which is the transfer
    // that failed outright. 12,000,000 bytes against the same 10,000,000 give false, because more
    // was sent than asked, while exactly 10,000,000 still passes. With IntendedBytes at 0 the last
    // test is skipped.
    return SampleClass == "INVALID" && BytesTransferred > 0 && Mbps > 0 &&
           (IntendedBytes <= 0 || BytesTransferred <= IntendedBytes);
  }

  static constexpr auto Fields() {
    using namespace base::json;
    // The four members that Unfinished() reads are in this table, so it gives the same answer for
    // a run loaded from a report. An intended_bytes of 0 is left out, which matches the default of
    // 0 and again means no upper limit.
    return std::make_tuple(
        F("direction", &ThroughputRun::Direction), F("target_id", &ThroughputRun::TargetID),
        F("url", &ThroughputRun::URL), F("started_at", &ThroughputRun::StartedAt),
        F("bytes_transferred", &ThroughputRun::BytesTransferred),
        F("duration_ms", &ThroughputRun::DurationMS),
        F("bits_per_second", &ThroughputRun::BitsPerSecond), F("mbps", &ThroughputRun::Mbps),
        F("status_code", &ThroughputRun::StatusCode, kOmitEmpty),
        F("error", &ThroughputRun::Error, kOmitEmpty),
        F("error_kind", &ThroughputRun::ErrorKind, kOmitEmpty),
        F("intended_bytes", &ThroughputRun::IntendedBytes, kOmitEmpty),
        F("actual_bytes_sent", &ThroughputRun::ActualBytesSent, kOmitEmpty),
        F("server_confirmed_bytes", &ThroughputRun::ServerConfirmedBytes, kOmitEmpty),
        F("valid", &ThroughputRun::Valid),
        F("payload_size_bytes", &ThroughputRun::PayloadSizeBytes, kOmitEmpty),
        F("transfer_duration_ms", &ThroughputRun::TransferDurationMS, kOmitEmpty),
        F("tcp_connect_ms", &ThroughputRun::TCPConnectMS, kOmitEmpty),
        F("connection_reused", &ThroughputRun::ConnectionReused),
        F("new_connection", &ThroughputRun::NewConnection),
        F("http_version", &ThroughputRun::HTTPVersion, kOmitEmpty),
        F("server_processing_ms", &ThroughputRun::ServerProcessingMS, kOmitEmpty),
        F("single_stream", &ThroughputRun::SingleStream),
        F("adaptive_step_reason", &ThroughputRun::AdaptiveStepReason, kOmitEmpty),
        F("configured_data_cap_bytes", &ThroughputRun::ConfiguredDataCapBytes, kOmitEmpty),
        F("data_cap_remaining_before", &ThroughputRun::DataCapRemainingBefore, kOmitEmpty),
        F("sample_class", &ThroughputRun::SampleClass),
        F("capacity_eligible", &ThroughputRun::CapacityEligible),
        F("capacity_duration_ms", &ThroughputRun::CapacityDurationMS, kOmitEmpty),
        F("client_write_duration_ms", &ThroughputRun::ClientWriteDurationMS, kOmitEmpty),
        F("server_receive_duration_ms", &ThroughputRun::ServerReceiveDurationMS, kOmitEmpty),
        F("capacity_exclusion_reason", &ThroughputRun::CapacityExclusionReason, kOmitEmpty));
  }
  bool operator==(const ThroughputRun&) const = default;
};

// When a transfer qualifies as a capacity sample.
struct ThroughputCriteria {
  // Limits only: this record makes no comparison itself. It is written without kOmitEmpty, so a
  // report states the limits its samples were judged by even where one is 0.
  int64_t MinimumPayloadBytes = 0;
  double MinimumDurationMS = 0;
  int64_t HardMinimumBytes = 0;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("minimum_payload_bytes", &ThroughputCriteria::MinimumPayloadBytes),
                           F("minimum_duration_ms", &ThroughputCriteria::MinimumDurationMS),
                           F("hard_minimum_bytes", &ThroughputCriteria::HardMinimumBytes));
  }
  bool operator==(const ThroughputCriteria&) const = default;
};

// The summary of one transfer direction.
struct ThroughputStats {
  int64_t Runs = 0;
  // A separate count from Runs and from the qualifying, calibration, tail and invalid counts
  // below. A successful run need not be a capacity sample, so do not use this as the number of
  // samples behind the sustained figures.
  int64_t SuccessfulRuns = 0;
  int64_t TotalBytes = 0;
  double MedianMbps = 0;
  double MeanMbps = 0;
  double MinMbps = 0;
  double MaxMbps = 0;
  double SustainedMedianMbps = 0;
  double SustainedWeightedMbps = 0;
  double SustainedMinMbps = 0;
  double SustainedMaxMbps = 0;
  double PeakValidMbps = 0;
  int64_t QualifyingSamples = 0;
  int64_t QualifyingBytes = 0;
  double QualifyingDurationMS = 0;
  // Calibration and tail samples each have a count beside their median. The medians start at 0 and
  // are written regardless, so the count is what shows whether a 0 was measured or there was
  // nothing to measure.
  int64_t CalibrationSamples = 0;
  double CalibrationMedianMbps = 0;
  int64_t TailSamples = 0;
  double TailMedianMbps = 0;
  int64_t InvalidSamples = 0;
  // Why the direction has no capacity sample although transfers ran (and
  // what the others read); empty when a rate was measured or none ran.
  std::string NotMeasured;

  static constexpr auto Fields() {
    using namespace base::json;
    // All figures are written even at 0. A direction with no capacity sample therefore shows rates
    // of 0, and not_measured is what keeps them from being read as a dead line.
    return std::make_tuple(
        F("runs", &ThroughputStats::Runs), F("successful_runs", &ThroughputStats::SuccessfulRuns),
        F("total_bytes", &ThroughputStats::TotalBytes),
        F("median_mbps", &ThroughputStats::MedianMbps), F("mean_mbps", &ThroughputStats::MeanMbps),
        F("min_mbps", &ThroughputStats::MinMbps), F("max_mbps", &ThroughputStats::MaxMbps),
        F("sustained_median_mbps", &ThroughputStats::SustainedMedianMbps),
        F("sustained_weighted_mbps", &ThroughputStats::SustainedWeightedMbps),
        F("sustained_min_mbps", &ThroughputStats::SustainedMinMbps),
        F("sustained_max_mbps", &ThroughputStats::SustainedMaxMbps),
        F("peak_valid_mbps", &ThroughputStats::PeakValidMbps),
        F("qualifying_samples", &ThroughputStats::QualifyingSamples),
        F("qualifying_bytes", &ThroughputStats::QualifyingBytes),
        F("qualifying_duration_ms", &ThroughputStats::QualifyingDurationMS),
        F("calibration_samples", &ThroughputStats::CalibrationSamples),
        F("calibration_median_mbps", &ThroughputStats::CalibrationMedianMbps),
        F("tail_samples", &ThroughputStats::TailSamples),
        F("tail_median_mbps", &ThroughputStats::TailMedianMbps),
        F("invalid_samples", &ThroughputStats::InvalidSamples),
        F("not_measured", &ThroughputStats::NotMeasured, kOmitEmpty));
  }
  bool operator==(const ThroughputStats&) const = default;
};

// Download and upload throughput.
struct ThroughputResult {
  std::vector<ThroughputRun> DownloadRuns;
  std::vector<ThroughputRun> UploadRuns;
  model::ThroughputStats Download;
  model::ThroughputStats Upload;
  // Stored separately from the TotalBytes of each direction's statistics, and nothing here keeps
  // the three consistent. Its key is "total_bytes_transferred", while theirs is "total_bytes".
  int64_t TotalBytes = 0;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("download_runs", &ThroughputResult::DownloadRuns),
                           F("upload_runs", &ThroughputResult::UploadRuns),
                           F("download_statistics", &ThroughputResult::Download),
                           F("upload_statistics", &ThroughputResult::Upload),
                           F("total_bytes_transferred", &ThroughputResult::TotalBytes));
  }
  bool operator==(const ThroughputResult&) const = default;
};

// One judgement about the line; every field is always written.
struct Diagnosis {
  std::string Code;
  std::string Category;
  std::string Severity;
  std::string Confidence;
  std::string Summary;
  std::string TechnicalExplanation;
  std::vector<std::string> Evidence;
  std::vector<std::string> ProbableCauses;
  std::vector<std::string> RecommendedNextChecks;

  static constexpr auto Fields() {
    using namespace base::json;
    // The keys of more than one word are in camelCase here, unlike the underscore style of the
    // other records. They are part of the stored form and cannot be aligned without breaking
    // existing reports. kAlwaysArray marks the three lists so that an empty one still appears as
    // an array.
    return std::make_tuple(
        F("code", &Diagnosis::Code), F("category", &Diagnosis::Category),
        F("severity", &Diagnosis::Severity), F("confidence", &Diagnosis::Confidence),
        F("summary", &Diagnosis::Summary),
        F("technicalExplanation", &Diagnosis::TechnicalExplanation),
        F("evidence", &Diagnosis::Evidence, kAlwaysArray),
        F("probableCauses", &Diagnosis::ProbableCauses, kAlwaysArray),
        F("recommendedNextChecks", &Diagnosis::RecommendedNextChecks, kAlwaysArray));
  }
  bool operator==(const Diagnosis&) const = default;
};

// An older, flat judgement kept for reports that carry it.
struct Finding {
  // Shares Code and Severity with Diagnosis but has one Message in place of the summary,
  // explanation and lists, so the two cannot be read through the same table.
  std::string Code;
  std::string Severity;
  std::string Message;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("code", &Finding::Code), F("severity", &Finding::Severity),
                           F("message", &Finding::Message));
  }
  bool operator==(const Finding&) const = default;
};

// Scores from 0 to 100.
struct HealthScores {
  std::string Version;
  // The scores are plain integers that start at 0, which is also the worst score. Only stability
  // and throughput have a status text to tell a bad result from a missing one, and that text
  // should be read before the number.
  int64_t LocalNetwork = 0;
  int64_t DNS = 0;
  int64_t Latency = 0;
  int64_t Stability = 0;
  int64_t Throughput = 0;
  // Inside this struct the name means this integer and hides the record type LoadedLatency. Code
  // here that needs the type has to write model::LoadedLatency.
  int64_t LoadedLatency = 0;
  int64_t WebPerformance = 0;
  int64_t OverallInternetHealth = 0;
  std::string StabilityStatus;
  // "MEASURED", or "MEASUREMENT_UNAVAILABLE" when neither direction has a
  // measured rate (the sub-score then stands for nothing).
  std::string ThroughputStatus;

  static constexpr auto Fields() {
    using namespace base::json;
    // Every score is written even at 0. The two status texts are left out when empty, so a reader
    // must cope with a score that has no status beside it.
    return std::make_tuple(
        F("version", &HealthScores::Version), F("local_network", &HealthScores::LocalNetwork),
        F("dns", &HealthScores::DNS), F("latency", &HealthScores::Latency),
        F("stability", &HealthScores::Stability), F("throughput", &HealthScores::Throughput),
        F("loaded_latency", &HealthScores::LoadedLatency),
        F("web_performance", &HealthScores::WebPerformance),
        F("overall_internet_health", &HealthScores::OverallInternetHealth),
        F("stability_status", &HealthScores::StabilityStatus, kOmitEmpty),
        F("throughput_status", &HealthScores::ThroughputStatus, kOmitEmpty));
  }
  bool operator==(const HealthScores&) const = default;
};

// The during-test byte accounting.
struct TrafficAccounting {
  uint64_t ObservedReceiveBytes = 0;
  uint64_t ObservedTransmitBytes = 0;
  // The expected counts are signed and the observed ones unsigned. Subtracting them directly
  // converts to unsigned, and a result below zero wraps: 1000 observed minus 1500 expected gives
  // 18446744073709551116. Compare before subtracting when filling the unattributed counts below.
  int64_t KestrovanExpectedReceiveBytes = 0;
  int64_t KestrovanExpectedTransmitBytes = 0;
  uint64_t UnattributedReceiveBytes = 0;
  uint64_t UnattributedTransmitBytes = 0;
  double IntervalMS = 0;
  double UnattributedReceiveMbps = 0;
  double UnattributedTransmitMbps = 0;
  std::string Confidence;
  std::string Caveat;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(
        F("observed_receive_bytes", &TrafficAccounting::ObservedReceiveBytes),
        F("observed_transmit_bytes", &TrafficAccounting::ObservedTransmitBytes),
        F("kestrovan_expected_receive_bytes", &TrafficAccounting::KestrovanExpectedReceiveBytes),
        F("kestrovan_expected_transmit_bytes", &TrafficAccounting::KestrovanExpectedTransmitBytes),
        F("unattributed_receive_bytes", &TrafficAccounting::UnattributedReceiveBytes),
        F("unattributed_transmit_bytes", &TrafficAccounting::UnattributedTransmitBytes),
        F("interval_ms", &TrafficAccounting::IntervalMS),
        F("unattributed_receive_mbps", &TrafficAccounting::UnattributedReceiveMbps),
        F("unattributed_transmit_mbps", &TrafficAccounting::UnattributedTransmitMbps),
        F("confidence", &TrafficAccounting::Confidence), F("caveat", &TrafficAccounting::Caveat));
  }
  bool operator==(const TrafficAccounting&) const = default;
};

// Whether other traffic disturbed the run.
struct ContaminationAssessment {
  std::string State;
  std::vector<std::string> Reasons;
  std::vector<std::string> Evidence;
  std::string Confidence;
  // Optional, so that "no accounting was made" differs from an accounting whose counts are all 0.
  // Test it before use. In comparisons two absent ones are equal, and an absent one differs from a
  // zeroed one.
  std::optional<TrafficAccounting> Accounting;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(
        F("state", &ContaminationAssessment::State),
        F("reasons", &ContaminationAssessment::Reasons, kOmitEmpty),
        F("evidence", &ContaminationAssessment::Evidence, kOmitEmpty),
        F("confidence", &ContaminationAssessment::Confidence),
        F("traffic_accounting", &ContaminationAssessment::Accounting, kOmitEmpty));
  }
  bool operator==(const ContaminationAssessment&) const = default;
};

// One local-network security observation.
struct SecurityObservation {
  std::string Code;
  std::string Severity;
  std::string Summary;
  std::vector<std::string> Evidence;
  std::string Confidence;

  static constexpr auto Fields() {
    using namespace base::json;
    // evidence has no flag here, whereas ContaminationAssessment leaves an empty list out and
    // Diagnosis forces an array. Code that reads evidence from several records must not expect one
    // form for an empty list.
    return std::make_tuple(
        F("code", &SecurityObservation::Code), F("severity", &SecurityObservation::Severity),
        F("summary", &SecurityObservation::Summary), F("evidence", &SecurityObservation::Evidence),
        F("confidence", &SecurityObservation::Confidence));
  }
  bool operator==(const SecurityObservation&) const = default;
};

// Local-network security observations.
struct LocalSecurityReport {
  // The three counts are stored as given and are not tied to the number of Observations: devices
  // can be visible without anything to remark on.
  int64_t DevicesVisible = 0;
  int64_t NewDevices = 0;
  int64_t UnknownDevices = 0;
  std::vector<SecurityObservation> Observations;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("devices_visible", &LocalSecurityReport::DevicesVisible),
                           F("new_devices", &LocalSecurityReport::NewDevices),
                           F("unknown_devices", &LocalSecurityReport::UnknownDevices),
                           F("observations", &LocalSecurityReport::Observations));
  }
  bool operator==(const LocalSecurityReport&) const = default;
};

// One SSDP answer and its device description.
struct SSDPMetadata {
  std::string ST;
  std::string USN;
  std::string Location;
  std::string Server;
  std::string DeviceType;
  std::string FriendlyName;
  std::string Manufacturer;
  std::string ModelName;

  static constexpr auto Fields() {
    using namespace base::json;
    // Every entry carries kOmitEmpty, because a device may answer without offering a description.
    // A reader cannot count on any particular key being present.
    return std::make_tuple(F("st", &SSDPMetadata::ST, kOmitEmpty),
                           F("usn", &SSDPMetadata::USN, kOmitEmpty),
                           F("location", &SSDPMetadata::Location, kOmitEmpty),
                           F("server", &SSDPMetadata::Server, kOmitEmpty),
                           F("device_type", &SSDPMetadata::DeviceType, kOmitEmpty),
                           F("friendly_name", &SSDPMetadata::FriendlyName, kOmitEmpty),
                           F("manufacturer", &SSDPMetadata::Manufacturer, kOmitEmpty),
                           F("model_name", &SSDPMetadata::ModelName, kOmitEmpty));
  }
  bool operator==(const SSDPMetadata&) const = default;
};

// One device seen on the local network.
struct LocalDevice {
  std::string ObservationID;
  // Addresses of both families, with the per-family lists below. This one is written even when
  // empty and the other two only when filled, so it is the one to rely on. Nothing here
  // synchronises them: an address that is added has to go into both places.
  std::vector<std::string> IPAddresses;
  std::vector<std::string> IPv4Addresses;
  std::vector<std::string> IPv6Addresses;
  std::string MACAddress;
  std::string Vendor;
  std::string Hostname;
  std::vector<std::string> MDNSNames;
  // A list, since one device can send several SSDP answers, for example one for each service it
  // offers.
  std::vector<SSDPMetadata> SSDP;
  std::vector<std::string> DiscoveryMethods;
  base::Time FirstSeen;
  base::Time LastSeen;
  bool Reachable = false;
  std::string Confidence;
  std::string UserAssignedName;
  std::string TrustState;
  int64_t SeenCount = 0;
  // This record sets no limit on its length. Code that appends at each sighting has to bound it,
  // or the report grows with every run.
  std::vector<base::Time> PresenceHistory;
  std::string PresenceFlag;
  bool ReviewNeeded = false;

  static constexpr auto Fields() {
    using namespace base::json;
    // review_needed is the one boolean in these records that is left out when false, so its
    // absence means no. reachable, by contrast, is written as false.
    return std::make_tuple(
        F("observation_id", &LocalDevice::ObservationID),
        F("ip_addresses", &LocalDevice::IPAddresses),
        F("ipv4_addresses", &LocalDevice::IPv4Addresses, kOmitEmpty),
        F("ipv6_addresses", &LocalDevice::IPv6Addresses, kOmitEmpty),
        F("mac_address", &LocalDevice::MACAddress, kOmitEmpty),
        F("vendor", &LocalDevice::Vendor, kOmitEmpty),
        F("hostname", &LocalDevice::Hostname, kOmitEmpty),
        F("mdns_names", &LocalDevice::MDNSNames, kOmitEmpty),
        F("ssdp_metadata", &LocalDevice::SSDP, kOmitEmpty),
        F("discovery_methods", &LocalDevice::DiscoveryMethods),
        F("first_seen", &LocalDevice::FirstSeen), F("last_seen", &LocalDevice::LastSeen),
        F("reachable", &LocalDevice::Reachable), F("confidence", &LocalDevice::Confidence),
        F("user_assigned_name", &LocalDevice::UserAssignedName, kOmitEmpty),
        F("trust_state", &LocalDevice::TrustState),
        F("seen_count", &LocalDevice::SeenCount, kOmitEmpty),
        F("presence_history", &LocalDevice::PresenceHistory, kOmitEmpty),
        F("presence_flag", &LocalDevice::PresenceFlag, kOmitEmpty),
        F("review_needed", &LocalDevice::ReviewNeeded, kOmitEmpty));
  }
  bool operator==(const LocalDevice&) const = default;
};

// One reading of an adapter's byte counters.
struct InterfaceCounterSnapshot {
  std::string AdapterName;
  base::Time ObservedAt;
  // An adapter's running totals and not the traffic of one test, so a single reading means little.
  // Only the difference between two readings of the same adapter is of use.
  uint64_t ReceiveBytes = 0;
  uint64_t TransmitBytes = 0;
  // The counters are written even when this is set and may then be just their starting 0. Check it
  // before subtracting, or the other reading's whole total will pass for traffic.
  std::string Error;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("adapter_name", &InterfaceCounterSnapshot::AdapterName),
                           F("observed_at", &InterfaceCounterSnapshot::ObservedAt),
                           F("receive_bytes", &InterfaceCounterSnapshot::ReceiveBytes),
                           F("transmit_bytes", &InterfaceCounterSnapshot::TransmitBytes),
                           F("error", &InterfaceCounterSnapshot::Error, kOmitEmpty));
  }
  bool operator==(const InterfaceCounterSnapshot&) const = default;
};

// Two counter readings and the rates between them.
struct LocalTrafficSample {
  std::string AdapterName;
  base::Time StartedAt;
  base::Time FinishedAt;
  // Both raw readings are kept beside the rates, so a rate can be checked against them and the
  // times. The values are unsigned: if a counter was reset between the readings, end minus start
  // wraps to a huge number and does not go negative.
  uint64_t ReceiveStartBytes = 0;
  uint64_t ReceiveEndBytes = 0;
  uint64_t TransmitStartBytes = 0;
  uint64_t TransmitEndBytes = 0;
  double ReceiveMbps = 0;
  double TransmitMbps = 0;
  std::string Error;

  static constexpr auto Fields() {
    using namespace base::json;
    // Only error is optional. Rates of 0 are written for an idle adapter and for a failed sample
    // alike, so the presence of error is what separates the two.
    return std::make_tuple(F("adapter_name", &LocalTrafficSample::AdapterName),
                           F("started_at", &LocalTrafficSample::StartedAt),
                           F("finished_at", &LocalTrafficSample::FinishedAt),
                           F("receive_start_bytes", &LocalTrafficSample::ReceiveStartBytes),
                           F("receive_end_bytes", &LocalTrafficSample::ReceiveEndBytes),
                           F("transmit_start_bytes", &LocalTrafficSample::TransmitStartBytes),
                           F("transmit_end_bytes", &LocalTrafficSample::TransmitEndBytes),
                           F("receive_mbps", &LocalTrafficSample::ReceiveMbps),
                           F("transmit_mbps", &LocalTrafficSample::TransmitMbps),
                           F("error", &LocalTrafficSample::Error, kOmitEmpty));
  }
  bool operator==(const LocalTrafficSample&) const = default;
};

}  // namespace kestrovan::model
