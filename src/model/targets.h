// The targets file: public services, name servers and controlled probes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/record.h"

namespace kestrovan::model {

// Which measurements apply to a target.
struct TestFlags {
  bool Latency = false;
  bool DNS = false;
  bool TCP = false;
  bool HTTPS = false;
  bool Traceroute = false;
  bool Download = false;
  bool Upload = false;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("latency", &TestFlags::Latency), F("dns", &TestFlags::DNS),
                           F("tcp", &TestFlags::TCP), F("https", &TestFlags::HTTPS),
                           F("traceroute", &TestFlags::Traceroute),
                           F("download", &TestFlags::Download), F("upload", &TestFlags::Upload));
  }
  bool operator==(const TestFlags&) const = default;
};

// The target type of a controlled probe; every other target leaves it empty.
inline constexpr const char* kControlledProbe = "CONTROLLED_PROBE";

// One measurement destination of the targets file.
struct Target {
  std::string ID;
  std::string DisplayName;
  std::string Hostname;
  std::string IP;
  std::string Group;
  std::string Region;
  std::string Country;
  model::TestFlags Tests;
  std::string HTTPSURL;
  std::string DownloadURL;
  std::string UploadURL;
  int64_t TCPPort = 0;
  bool Enabled = false;
  std::string TargetType;
  std::string ProbeID;
  std::string BaseURL;
  std::string ExpectedRegion;
  std::string ExpectedCountry;
  std::string ExpectedHostname;
  std::string ProbeAPIVersion;
  std::vector<std::string> ExpectedCapabilities;

  // Exactly the controlled-probe type; letter case matters.
  bool IsControlledProbe() const { return TargetType == kControlledProbe; }

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(
        F("id", &Target::ID), F("displayName", &Target::DisplayName),
        F("hostname", &Target::Hostname), F("ip", &Target::IP, kOmitEmpty),
        F("group", &Target::Group), F("region", &Target::Region), F("country", &Target::Country),
        F("tests", &Target::Tests), F("httpsUrl", &Target::HTTPSURL, kOmitEmpty),
        F("downloadUrl", &Target::DownloadURL, kOmitEmpty),
        F("uploadUrl", &Target::UploadURL, kOmitEmpty), F("tcpPort", &Target::TCPPort, kOmitEmpty),
        F("enabled", &Target::Enabled), F("targetType", &Target::TargetType, kOmitEmpty),
        F("probeId", &Target::ProbeID, kOmitEmpty), F("baseUrl", &Target::BaseURL, kOmitEmpty),
        F("expectedRegion", &Target::ExpectedRegion, kOmitEmpty),
        F("expectedCountry", &Target::ExpectedCountry, kOmitEmpty),
        F("expectedHostname", &Target::ExpectedHostname, kOmitEmpty),
        F("probeApiVersion", &Target::ProbeAPIVersion, kOmitEmpty),
        F("expectedCapabilities", &Target::ExpectedCapabilities, kOmitEmpty));
  }
  bool operator==(const Target&) const = default;
};

// A plain-HTTP address whose answer is known, asked when secure
// connections fail: a network waiting for sign-in redirects it or answers
// with a page of its own.
struct ConnectivityCheckConfig {
  std::string URL;             // http:// only: a sign-in page cannot intercept TLS unseen
  int64_t ExpectedStatus = 0;  // 0: 204
  std::string ExpectedBody;    // the whole body; empty: none

  int64_t Status() const { return ExpectedStatus == 0 ? 204 : ExpectedStatus; }

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("url", &ConnectivityCheckConfig::URL),
                           F("expectedStatus", &ConnectivityCheckConfig::ExpectedStatus),
                           F("expectedBody", &ConnectivityCheckConfig::ExpectedBody, kOmitEmpty));
  }
  bool operator==(const ConnectivityCheckConfig&) const = default;
};

// The whole targets file.
struct TargetConfig {
  std::string Version;
  std::vector<Target> Targets;
  // Optional; files without it load as before.
  std::optional<ConnectivityCheckConfig> ConnectivityCheck;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("version", &TargetConfig::Version),
                           F("targets", &TargetConfig::Targets),
                           F("connectivityCheck", &TargetConfig::ConnectivityCheck, kOmitEmpty));
  }
  bool operator==(const TargetConfig&) const = default;
};

}  // namespace kestrovan::model
