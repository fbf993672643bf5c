// kestrovan http URL: one timed HTTPS exchange, split into its phases.
#include <cstdio>
#include <string>

#include "base/context.h"
#include "base/format.h"
#include "base/record.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "httpmeasure/http.h"

namespace kestrovan::cli {
namespace {

// Times one request with httpmeasure::MeasureHTTP and prints the phases, then the response line
// and the error where there are any. As with the other single measurements, failure is read from
// the result's Error field and turned into exit status 1.
constexpr const char* kUsage = "http URL [--timeout DURATION] [--json]";

int Http(const std::vector<std::string>& argv) {
  std::string url;
  base::Duration timeout = base::Seconds(3);
  bool json = false;
  Args args("http", kUsage,
            "Sends one request and times its phases: the name lookup, the TCP connection, the "
            "TLS handshake, the first byte of the answer and the whole exchange.");
  args.Positional("URL", &url, true, "the address to request, such as https://www.example.com/");
  args.Duration("timeout", &timeout, "the longest the exchange may take");
  args.Flag("json", &json, "print the measurement as JSON");
  args.Example("kestrovan http https://www.example.com/");
  if (!args.Parse(argv)) return args.help() ? 0 : 2;
  auto m = httpmeasure::MeasureHTTP(base::Context::Background(), url, timeout);
  if (json) {
    std::printf("%s\n", base::json::Marshal(m).c_str());
  } else {
    std::fputs(base::Format("%s\n  lookup %.3f ms, connect %.3f ms, TLS %.3f ms, first byte %.3f "
                            "ms, total %.3f ms\n",
                            m.URL, m.DNSMS, m.TCPConnectMS, m.TLSHandshakeMS, m.TTFBMS, m.TotalMS)
                   .c_str(),
               stdout);
    // A status code of 0 means there is no response to describe, so the protocol and size line is
    // skipped while the timings above it still appear.
    if (m.StatusCode)
      std::printf("  %s %d, %lld body bytes\n", m.Protocol.c_str(), static_cast<int>(m.StatusCode),
                  static_cast<long long>(m.BytesRead));
    if (!m.Error.empty()) std::printf("  error: %s\n", m.Error.c_str());
  }
  // An HTTP status such as 404 is not examined here; the command returns 1 only when the
  // measurement filled in Error.
  return m.Error.empty() ? 0 : 1;
}

Register reg{{"http", "time one HTTPS request (lookup, connect, TLS, first byte)", &Http}};

}  // namespace
}  // namespace kestrovan::cli
