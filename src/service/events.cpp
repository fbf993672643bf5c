#include "service/events.h"

namespace kestrovan::service {

std::optional<UserError> MapError(const base::Error& err) {
  if (!err) return std::nullopt;
  const std::string& t = err.message();
  auto has = [&](const char* s) { return t.find(s) != std::string::npos; };
  UserError u;
  u.Technical = t;
  if (t == "context canceled") {
    u.Code = "CANCELLED";
    u.Message = "The test was cancelled safely.";
  } else if (has("unsupported protocol") || has("missing protocol") || has("invalid URL")) {
    u.Code = "MALFORMED_URL";
    u.Message = std::string("Enter a complete website address such as ") + kExampleURL + ".";
  } else if (has("no such host")) {
    u.Code = "DNS_FAILURE";
    u.Message = "The website name could not be resolved.";
  } else if (has("certificate") || has("tls")) {
    u.Code = "TLS_FAILURE";
    u.Message = "A secure connection could not be established.";
  } else if (has("timeout") || has("refused")) {
    u.Code = "UNREACHABLE";
    u.Message = "The selected Kestrovan target could not be reached.";
  } else {
    u.Code = "DIAGNOSTIC_FAILED";
    u.Message = "Kestrovan could not complete the diagnostic.";
  }
  return u;
}

UserError BusyError() {
  return {"BUSY", "A Kestrovan test is already running.", ""};
}

UserError SettingsError() {
  return {"SETTINGS", "Default profile must be QUICK or FULL.", ""};
}

UserError ReportInvalidError(const base::Error& decode_error) {
  return {"REPORT_INVALID", "This report is not valid Kestrovan JSON.", decode_error.message()};
}

}  // namespace kestrovan::service
