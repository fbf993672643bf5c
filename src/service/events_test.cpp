#include "service/events.h"

#include <gtest/gtest.h>

namespace kestrovan::service {
namespace {

TEST(MapError, FirstMatchingRowDecides) {
  struct Case {
    const char* text;
    const char* code;
  };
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
    auto u = MapError(base::Error(c.text));
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(u->Code, c.code) << c.text;
    EXPECT_EQ(u->Technical, c.text);
  }
  EXPECT_FALSE(MapError(base::Error()));
  auto m = MapError(base::Error("invalid URL: use x"));
  EXPECT_EQ(m->Message, "Enter a complete website address such as https://www.example.com.");
  EXPECT_EQ(m->Error(), m->Message);
  EXPECT_EQ(
      base::json::Marshal(ReportInvalidError(base::Error("bad")), 0),
      R"({"Code":"REPORT_INVALID","Message":"This report is not valid Kestrovan JSON.","Technical":"bad"})");
}

TEST(ProgressEvent, JSONForm) {
  ProgressEvent e;
  e.Type = kStageStarted;
  e.Stage = "DNS";
  e.Message = "Testing DNS";
  e.CompletedStages = 2;
  e.TotalStages = 9;
  e.ElapsedMS = 1500;
  e.At = base::Time::FromUnix(1765774389, 250000000, 7200);
  EXPECT_EQ(base::json::Marshal(e, 0),
            R"({"type":"STAGE_STARTED","stage":"DNS","message":"Testing DNS","completedStages":2,)"
            R"("totalStages":9,"elapsedMs":1500,"at":"2025-12-15T06:53:09.25+02:00"})");
}

}  // namespace
}  // namespace kestrovan::service
