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

constexpr const char* kUsage = "tcp HOST:PORT [--timeout DURATION] [--json]";

int Tcp(const std::vector<std::string>& argv) {
  std::string target;
  base::Duration timeout = base::Seconds(3);
  bool json = false;
  Args args("tcp", kUsage);
  args.Positional("HOST:PORT", &target, true);
  args.Duration("timeout", &timeout);
  args.Flag("json", &json);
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

Register reg{{"tcp", kUsage, "time one TCP connect", &Tcp}};

}  // namespace
}  // namespace kestrovan::cli
