// Records of the probe service API and of probe validation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/time.h"

namespace kestrovan::probemodel {

// The body of a probe's health endpoint.
struct Health {
  std::string Status;
  std::string ProbeID;
  std::string Version;
  std::string APIVersion;
  base::Time UTC;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("status", &Health::Status), F("probeId", &Health::ProbeID),
                           F("version", &Health::Version), F("apiVersion", &Health::APIVersion),
                           F("utc", &Health::UTC));
  }
  bool operator==(const Health&) const = default;
};

// Who a probe says it is.
struct Identity {
  std::string ProbeID;
  std::string DisplayName;
  std::string City;
  std::string Region;
  std::string Country;
  std::string Provider;
  std::string ProviderRegion;
  std::optional<double> Latitude;
  std::optional<double> Longitude;
  std::string PublicHostname;
  bool Enabled = false;
  std::string SoftwareVersion;
  std::string DeploymentID;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(
        F("probeId", &Identity::ProbeID), F("displayName", &Identity::DisplayName),
        F("city", &Identity::City), F("region", &Identity::Region),
        F("country", &Identity::Country), F("provider", &Identity::Provider),
        F("providerRegion", &Identity::ProviderRegion),
        F("latitude", &Identity::Latitude, kOmitEmpty),
        F("longitude", &Identity::Longitude, kOmitEmpty),
        F("publicHostname", &Identity::PublicHostname), F("enabled", &Identity::Enabled),
        F("softwareVersion", &Identity::SoftwareVersion),
        F("deploymentId", &Identity::DeploymentID));
  }
  bool operator==(const Identity&) const = default;
};

// The body of a probe's metadata endpoint.
struct Meta {
  probemodel::Identity Identity;
  std::string APIVersion;
  int64_t UptimeSeconds = 0;
  base::Time ServerUTC;
  std::vector<std::string> Protocols;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("identity", &Meta::Identity), F("apiVersion", &Meta::APIVersion),
                           F("uptimeSeconds", &Meta::UptimeSeconds),
                           F("serverUtc", &Meta::ServerUTC), F("protocols", &Meta::Protocols));
  }
  bool operator==(const Meta&) const = default;
};

// The body of a probe's capabilities endpoint.
struct Capabilities {
  std::string APIVersion;
  std::vector<std::string> Tests;
  std::vector<std::string> HTTPVersions;
  std::vector<int64_t> DownloadSizes;
  int64_t MaxUploadBytes = 0;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("apiVersion", &Capabilities::APIVersion),
                           F("tests", &Capabilities::Tests),
                           F("httpVersions", &Capabilities::HTTPVersions),
                           F("downloadSizes", &Capabilities::DownloadSizes),
                           F("maxUploadBytes", &Capabilities::MaxUploadBytes));
  }
  bool operator==(const Capabilities&) const = default;
};

// The outcome of validating one probe.
struct Validation {
  bool Trusted = false;
  base::Time CheckedAt;
  probemodel::Health Health;
  probemodel::Meta Meta;
  probemodel::Capabilities Capabilities;
  std::vector<std::string> Warnings;
  // Not stored: some endpoint answered 200, so the host is reachable and
  // speaks HTTP, whatever its bodies said.
  bool Answered = false;
  // Not stored: the kind of the first request that failed (kNone when
  // every request got its answer, however wrong).
  base::ErrorKind FailureKind = base::ErrorKind::kNone;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("trusted", &Validation::Trusted),
                           F("checkedAt", &Validation::CheckedAt), F("health", &Validation::Health),
                           F("meta", &Validation::Meta),
                           F("capabilities", &Validation::Capabilities),
                           F("warnings", &Validation::Warnings, kAlwaysArray));
  }
  bool operator==(const Validation&) const = default;
};

// The body of a probe's reply to an upload.
struct UploadResponse {
  std::string ProbeID;
  int64_t ReceivedBytes = 0;
  double ProcessingDurationMS = 0;
  std::string Status;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("probeId", &UploadResponse::ProbeID),
                           F("receivedBytes", &UploadResponse::ReceivedBytes),
                           F("processingDurationMs", &UploadResponse::ProcessingDurationMS),
                           F("status", &UploadResponse::Status));
  }
  bool operator==(const UploadResponse&) const = default;
};

}  // namespace kestrovan::probemodel
