/*
 * Turns internal errors into the code and message shown to the user, keeping the original text as
 * the technical detail. The kind of an error decides the result, and its text is searched only
 * when it has no kind. The remaining functions build errors that the application raises itself,
 * without going through that mapping.
 */
#include "service/events.h"

#include "base/url.h"

namespace kestrovan::service {

namespace {

UserError Cancelled() {
  return {"CANCELLED", "The test was cancelled safely.", ""};
}
UserError MalformedURL() {
  return {"MALFORMED_URL",
          std::string("Enter a complete website address such as ") + kExampleURL + ".", ""};
}
UserError DNSFailure() {
  return {"DNS_FAILURE", "The website name could not be resolved.", ""};
}
UserError TLSFailure() {
  return {"TLS_FAILURE", "A secure connection could not be established.", ""};
}
UserError Unreachable() {
  return {"UNREACHABLE", "The selected Kestrovan target could not be reached.", ""};
}
UserError Failed() {
  return {"DIAGNOSTIC_FAILED", "Kestrovan could not complete the diagnostic.", ""};
}

// An error without a kind (made before kinds, or elsewhere) is known only
// by the phrases in its text.
UserError ByText(const std::string& t) {
  auto has = [&](const char* s) { return t.find(s) != std::string::npos; };
  // Compares the whole text, so "run: context canceled" falls through to the general failure. The
  // searches below are case-sensitive.
  if (t == "context canceled") return Cancelled();
  if (has("unsupported protocol") || has("missing protocol") || has("invalid URL")) {
    return MalformedURL();
  }
  // Order matters: "no such host (i/o timeout)" must be reported as a name failure before the
  // timeout phrase is looked for.
  if (has("no such host")) return DNSFailure();
  if (has("certificate") || has("tls")) return TLSFailure();
  if (has("timeout") || has("refused")) return Unreachable();
  return Failed();
}

}  // namespace

std::optional<UserError> MapError(const base::Error& err) {
  // No error yields no value, so a caller can tell success from an error with empty text.
  if (!err) return std::nullopt;
  UserError u;
  switch (err.kind()) {
    case base::ErrorKind::kNone:
      u = ByText(err.message());
      break;
    case base::ErrorKind::kCancelled:
      u = Cancelled();
      break;
    case base::ErrorKind::kInvalidInput:
      // Only an address is the user's to correct; other input (an
      // undecodable file) is not.
      u = err.Is(base::ErrInvalidURL()) ? MalformedURL() : Failed();
      break;
    case base::ErrorKind::kNameNotFound:
      u = DNSFailure();
      break;
    case base::ErrorKind::kTLS:
      u = TLSFailure();
      break;
    case base::ErrorKind::kRefused:
    case base::ErrorKind::kTimedOut:
      u = Unreachable();
      break;
    case base::ErrorKind::kDeadline:
    case base::ErrorKind::kNotFound:
    case base::ErrorKind::kIO:
    case base::ErrorKind::kNotPermitted:
      u = Failed();
      break;
  }
  // Set once here for every kind, since the helpers leave it empty.
  u.Technical = err.message();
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
