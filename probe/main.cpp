// kestrovan-probe: serves the probe API from a configuration file.
//
//   kestrovan-probe --config FILE [--listen ADDR:PORT] [--tls-cert PEM --tls-key PEM]
//                   [--access-log PATH|-] [--maintenance]
//
// Signals: SIGTERM or SIGINT drain and stop; SIGUSR1 enters maintenance
// (health answers 503), SIGUSR2 leaves it. Exit status: 0 after a clean
// stop, 1 when serving could not start, 2 for bad usage or configuration.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/locale.h"
#include "config.h"
#include "server.h"
#include "signals.h"

namespace {

using namespace kestrovan;

constexpr const char* kUsage =
    "usage: kestrovan-probe --config FILE [--listen ADDR:PORT] [--tls-cert PEM --tls-key PEM]\n"
    "                       [--access-log PATH|-] [--maintenance] [--version]\n";

// Returns the exit status for bad usage, so that main can report and leave in one statement.
int Usage(const std::string& message) {
  std::fprintf(stderr, "kestrovan-probe: %s\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  base::AdoptUserLocale();
  std::string config_path, listen, cert, key, access_log;
  bool maintenance = false;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::string value;
    bool has_value = false;
    // Splits "--name=value" at the first '=', so "--access-log=a=b" gives the value "a=b". An
    // argument that does not start with "--" is kept whole.
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    // Takes the value after '=' if there was one, even an empty one; otherwise it consumes the
    // next argument and advances `i` past it. It fails when the option comes last without a value.
    auto take = [&](std::string* out) {
      if (!has_value) {
        if (i + 1 >= args.size()) return false;
        value = args[++i];
      }
      *out = value;
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("kestrovan-probe %s\n", probe::kVersion);
      return 0;
    } else if (a == "--maintenance") {
      maintenance = true;
    } else if (a == "--config" || a == "--listen" || a == "--tls-cert" || a == "--tls-key" ||
               a == "--access-log") {
      std::string* out = a == "--config"     ? &config_path
                         : a == "--listen"   ? &listen
                         : a == "--tls-cert" ? &cert
                         : a == "--tls-key"  ? &key
                                             : &access_log;
      if (!take(out)) return Usage(a + " needs a value");
    } else {
      return Usage("unknown argument " + base::Quote(a));
    }
  }
  if (config_path.empty()) return Usage("--config is required");

  // The file is loaded before the options are applied, so the command line wins over it.
  auto loaded = probe::LoadConfig(config_path);
  if (!loaded.ok()) {
    std::fprintf(stderr, "kestrovan-probe: %s\n", loaded.error().message().c_str());
    return 2;
  }
  probe::Config config = std::move(loaded.value());
  if (!listen.empty()) {
    std::string host;
    uint16_t port;
    // Checked here so that the message names the option and the exit status is 2. Host and port
    // are discarded; the configuration keeps the text.
    if (auto err = probe::SplitListen(listen, &host, &port))
      return Usage("--listen " + err.message());
    config.Listen = listen;
  }
  if (!cert.empty() || !key.empty()) {
    // Both must be given, so a certificate from the command line is never paired with a key from
    // the file.
    if (cert.empty() || key.empty()) return Usage("--tls-cert and --tls-key go together");
    config.TLS.Cert = cert;
    config.TLS.Key = key;
  }
  if (!access_log.empty()) config.AccessLog = access_log;
  // The option can only switch maintenance on; without it the file's setting stands.
  if (maintenance) config.Maintenance = true;

  // Before the workers start, so they inherit the blocked signals.
  probe::BlockOperatorSignals();

  auto started = probe::Server::Start(config);
  if (!started.ok()) {
    std::fprintf(stderr, "kestrovan-probe: %s\n", started.error().message().c_str());
    return 1;
  }
  auto& server = started.value();
  // Prints the server's own address, not the configured one, because port 0 is replaced by a real
  // port when listening. The binary test finds the address between "listening on " and the next
  // space.
  std::fprintf(stderr, "kestrovan-probe %s: probe %s listening on %s (%s)\n", probe::kVersion,
               config.Identity.ProbeID.c_str(), server->address().c_str(),
               config.TLS.Cert.empty() ? "http" : "https");
  std::fflush(stderr);

  // The main thread does nothing but wait for signals from here on; the loop ends only by a stop,
  // after Shutdown has returned.
  for (;;) {
    probe::OperatorSignal sig = probe::WaitForOperatorSignal();
    if (sig != probe::OperatorSignal::Stop) {
      bool on = sig == probe::OperatorSignal::MaintenanceOn;
      server->SetMaintenance(on);
      std::fprintf(stderr, "kestrovan-probe: maintenance %s\n", on ? "on" : "off");
      continue;
    }
    std::fprintf(stderr, "kestrovan-probe: stopping (draining requests in flight)\n");
    server->Shutdown();
    return 0;
  }
}
