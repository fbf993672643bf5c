// kestrovan tcp HOST:PORT: how long one TCP connection takes to open.
#include <cstdio>
#include <string>

#include "base/context.h"
#include "base/format.h"
#include "base/record.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "httpmeasure/tcp.h"

namespace kestrovan::cli {
namespace {

// Times the opening of one TCP connection and prints it as a line of text or, with --json, as the
// whole measurement. The registration at the end of the file ties the verb to its handler, which
// parses its arguments, measures once and derives the exit code from the measurement's error text.
constexpr const char* kUsage = "tcp HOST:PORT [--timeout DURATION] [--json]";

int Tcp(const std::vector<std::string>& argv) {
  std::string target;
  base::Duration timeout = base::Seconds(3);
  bool json = false;
  Args args("tcp", kUsage, "Opens one TCP connection and times how long it takes to open.");
  args.Positional("HOST:PORT", &target, true,
                  "the host name or address and the port, such as www.example.com:443");
  args.Duration("timeout", &timeout, "the longest the connection may take to open");
  args.Flag("json", &json, "print the measurement as JSON");
  args.Example("kestrovan tcp www.example.com:443");
  if (!args.Parse(argv)) return args.help() ? 0 : 2;
  auto m = httpmeasure::MeasureTCP(base::Context::Background(), target, timeout);
  if (json) {
    std::printf("%s\n", base::json::Marshal(m).c_str());
  } else if (m.Error.empty()) {
    std::fputs(base::Format("%s: connected in %.3f ms (%s -> %s)\n", m.Target, m.DurationMS,
                            m.LocalAddress, m.RemoteAddress)
                   .c_str(),
               stdout);
  } else {
    std::fputs(
        base::Format("%s: failed after %.3f ms: %s\n", m.Target, m.DurationMS, m.Error).c_str(),
        stdout);
  }
  return m.Error.empty() ? 0 : 1;
}

Register reg{{"tcp", "time one TCP connect", &Tcp}};

}  // namespace
}  // namespace kestrovan::cli
