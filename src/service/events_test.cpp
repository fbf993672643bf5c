/*
 * Checks how errors become user-facing codes and how the results look as JSON. One table covers
 * errors without a kind, where phrases in the text decide and their order counts. The other gives
 * errors a kind and fills their texts with misleading words, to show that the text is then
 * ignored. The last test fixes the field order and the omitted fields of a progress event.
 */
#include "service/events.h"

#include <gtest/gtest.h>

#include <map>

#include "base/context.h"
#include "base/format.h"
#include "base/url.h"

namespace kestrovan::service {
namespace {

// Errors without a kind (made before kinds, or elsewhere) keep the rules
// by phrase.
TEST(MapError, WithoutAKindTheFirstMatchingPhraseDecides) {
  struct Case {
    const char* text;
    const char* code;
  };
  // Several rows pin down precedence and letter case. "no such host (i/o timeout)" contains two
  // known phrases and the name failure wins, while "TLS handshake failed" matches nothing because
  // the search is for lowercase tls.
  Case cases[] = {
      {"context canceled", "CANCELLED"},
      {"run: context canceled", "DIAGNOSTIC_FAILED"},  // the first row compares the whole text
      {"invalid URL: use https://www.example.com", "MALFORMED_URL"},
      {"Get \"x\": unsupported protocol scheme", "MALFORMED_URL"},
      {"parse \"x\": missing protocol scheme", "MALFORMED_URL"},
      {"dial tcp: lookup a.test: no such host", "DNS_FAILURE"},
      {"lookup x: no such host (i/o timeout)", "DNS_FAILURE"},
      {"x509: certificate signed by unknown authority", "TLS_FAILURE"},
      {"remote error: tls: handshake failure", "TLS_FAILURE"},
      {"TLS handshake failed", "DIAGNOSTIC_FAILED"},
      {"dial tcp 10.0.0.1:443: i/o timeout", "UNREACHABLE"},
      {"connect: connection refused", "UNREACHABLE"},
      {"context deadline exceeded", "DIAGNOSTIC_FAILED"},
      {"unknown profile \"slow\"", "DIAGNOSTIC_FAILED"},
  };
  for (const auto& c : cases) {
    // Building the error from text alone leaves it without a kind, which sends it down the phrase
    // search.
    auto u = MapError(base::Error(c.text));
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(u->Code, c.code) << c.text;
    EXPECT_EQ(u->Technical, c.text);
  }
  // A default-constructed error means success and must give no user error at all.
  EXPECT_FALSE(MapError(base::Error()));
  auto m = MapError(base::Error("invalid URL: use x"));
  EXPECT_EQ(m->Message, "Enter a complete website address such as https://www.example.com.");
  EXPECT_EQ(m->Error(), m->Message);
  // Compared as a whole string, so renaming or reordering the fields breaks the test. The
  // decoder's text appears only under Technical.
  EXPECT_EQ(
      base::json::Marshal(ReportInvalidError(base::Error("bad")), 0),
      R"({"Code":"REPORT_INVALID","Message":"This report is not valid Kestrovan JSON.","Technical":"bad"})");
}

// An error that carries a kind is mapped by the kind alone: no word of its
// text, a path or an address in it, changes the code.
TEST(MapError, TheKindDecidesWhateverTheTextSays) {
  using K = base::ErrorKind;
  // Keyed by code, so each row below needs to name only its code. A code missing from here makes
  // the at() lookup throw instead of passing unnoticed.
  const std::map<std::string, std::string> messages = {
      {"CANCELLED", "The test was cancelled safely."},
      {"MALFORMED_URL", "Enter a complete website address such as https://www.example.com."},
      {"DNS_FAILURE", "The website name could not be resolved."},
      {"TLS_FAILURE", "A secure connection could not be established."},
      {"UNREACHABLE", "The selected Kestrovan target could not be reached."},
      {"DIAGNOSTIC_FAILED", "Kestrovan could not complete the diagnostic."},
  };
  struct Case {
    base::Error err;
    const char* code;
  };
  // A path that holds three of the searched phrases. Searching the text would report a TLS failure
  // for it, whereas the kind must give the general failure.
  const std::string folder = "/home/ana/tls-timeout-refused";
  // The wrapped rows check that a kind survives added context: a cancellation behind a GET prefix
  // is still a cancellation, though the same form without a kind is not. The invalid input rows
  // differ by the sentinel they wrap, so "invalid URL in field targets.url" without it stays a
  // general failure.
  Case cases[] = {
      {base::Canceled(), "CANCELLED"},
      {base::Errorf("GET https://refused.test/tls: %w", base::Canceled()), "CANCELLED"},
      {base::Error::Wrap("invalid URL: use https://www.example.com", base::ErrInvalidURL()),
       "MALFORMED_URL"},
      {base::Error::Wrap("parse \"https://tls.test:x\": invalid port", base::ErrInvalidURL()),
       "MALFORMED_URL"},
      // Input that is not an address is not the user's to retype.
      {base::Error(K::kInvalidInput,
                   folder + "/settings.json: invalid JSON: unexpected end of JSON input"),
       "DIAGNOSTIC_FAILED"},
      {base::Error(K::kInvalidInput, "parse targets: invalid URL in field targets.url"),
       "DIAGNOSTIC_FAILED"},
      {base::Error(K::kInvalidInput, "unknown profile \"timeout\""), "DIAGNOSTIC_FAILED"},
      {base::Error(K::kNameNotFound, "lookup tls.timeout.refused.test: no such host"),
       "DNS_FAILURE"},
      {base::Error(K::kNameNotFound, "lookup www.site.test: Name or service not known"),
       "DNS_FAILURE"},
      {base::Error(K::kTLS, "GET https://refused.test/: TLS handshake failed"), "TLS_FAILURE"},
      {base::Error(K::kRefused, "dial tcp tls.test:443: connection refused"), "UNREACHABLE"},
      {base::Error(K::kTimedOut, "read udp 10.0.0.1:53: no reply"), "UNREACHABLE"},
      {base::DeadlineExceeded(), "DIAGNOSTIC_FAILED"},
      {base::Errorf("lookup timeout.test: %w", base::DeadlineExceeded()), "DIAGNOSTIC_FAILED"},
      {base::Error(K::kNotFound, "open " + folder + "/r.json: no such file or directory"),
       "DIAGNOSTIC_FAILED"},
      {base::Error(K::kIO, "mkdir /tmp/certificate-store/out: permission denied"),
       "DIAGNOSTIC_FAILED"},
      {base::Error(K::kNotPermitted, "socket: refused by tls policy"), "DIAGNOSTIC_FAILED"},
  };
  for (const auto& c : cases) {
    // Adds the error text to any failure in this pass, which identifies the row.
    SCOPED_TRACE(c.err.message());
    auto u = MapError(c.err);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->Code, c.code);
    EXPECT_EQ(u->Message, messages.at(c.code));
    EXPECT_EQ(u->Technical, c.err.message());
  }
}

TEST(ProgressEvent, JSONForm) {
  ProgressEvent e;
  e.Type = kStageStarted;
  e.Stage = "DNS";
  e.Message = "Testing DNS";
  e.CompletedStages = 2;
  e.TotalStages = 9;
  e.ElapsedMS = 1500;
  // The instant is 04:53:09.25 UTC, and the offset of 7200 seconds makes it 06:53:09.25+02:00.
  // Trailing zeros of the fraction are dropped.
  e.At = base::Time::FromUnix(1765774389, 250000000, 7200);
  // The target, outcome and byte fields were left unset and so must not appear.
  EXPECT_EQ(base::json::Marshal(e, 0),
            R"({"type":"STAGE_STARTED","stage":"DNS","message":"Testing DNS","completedStages":2,)"
            R"("totalStages":9,"elapsedMs":1500,"at":"2025-12-15T06:53:09.25+02:00"})");
}

}  // namespace
}  // namespace kestrovan::service
