/*
 * Builds response text in memory: one function assembles the status line and headers, the others
 * produce JSON bodies to go after them. A body has to be built first, because the head needs its
 * length. Nothing is kept between calls; apart from the clock read for health and meta, output
 * follows from the arguments and build constants.
 */
#include "response.h"

#include "base/format.h"
#include "base/http_status.h"
#include "base/record.h"
#include "probemodel/probemodel.h"
#include "server.h"

namespace kestrovan::probe {

std::string ResponseHead(int status, int64_t length, std::string_view type, std::string_view extra,
                         bool keep_alive) {
  std::string_view reason = base::HTTPStatusText(status);
  // A status without a known reason phrase still gets a readable line, such as "HTTP/1.1 599
  // Unknown".
  std::string h =
      base::Format("HTTP/1.1 %d %s\r\n", status, reason.empty() ? "Unknown" : std::string(reason));
  h += "Server: kestrovan-probe/";
  h += kVersion;
  h += "\r\nContent-Type: ";
  h += type;
  h += base::Format("\r\nContent-Length: %d\r\nCache-Control: no-store\r\n", length);
  // The preceding header already ends its line, so an empty extra adds nothing, while a non-empty
  // one must end in CRLF or the next header would run into it.
  h += extra;
  // HTTP/1.1 connections persist by default, so only closing has to be announced.
  if (!keep_alive) h += "Connection: close\r\n";
  h += "\r\n";
  return h;
}

std::string ErrorBody(std::string_view message) {
  std::string b = "{\"error\":\"";
  b += message;
  b += "\"}";
  return b;
}

std::string HealthBody(const Config& config, bool maintenance) {
  probemodel::Health h;
  h.Status = maintenance ? "maintenance" : "ok";
  h.ProbeID = config.Identity.ProbeID;
  h.Version = kVersion;
  h.APIVersion = config.APIVersion;
  h.UTC = base::Time::Now().In(0);
  return base::json::Marshal(h, 0);
}

std::string MetaBody(const Config& config, int64_t uptime_seconds, bool tls) {
  probemodel::Meta m;
  m.Identity = config.Identity;
  // Must follow the identity copy, which would otherwise overwrite the running version with the
  // configured one.
  m.Identity.SoftwareVersion = kVersion;
  m.APIVersion = config.APIVersion;
  m.UptimeSeconds = uptime_seconds;
  m.ServerUTC = base::Time::Now().In(0);
  m.Protocols = {tls ? "https" : "http"};
  return base::json::Marshal(m, 0);
}

std::string CapabilitiesBody(const Config& config) {
  probemodel::Capabilities c;
  c.APIVersion = config.APIVersion;
  c.Tests = config.Tests;
  c.HTTPVersions = config.HTTPVersions;
  c.DownloadSizes = config.DownloadSizes;
  c.MaxUploadBytes = config.MaxUploadBytes;
  return base::json::Marshal(c, 0);
}

std::string UploadBody(const Config& config, int64_t received_bytes, double processing_ms) {
  probemodel::UploadResponse r;
  r.ProbeID = config.Identity.ProbeID;
  r.ReceivedBytes = received_bytes;
  r.ProcessingDurationMS = processing_ms;
  r.Status = "ok";
  return base::json::Marshal(r, 0);
}

}  // namespace kestrovan::probe
