// Platform-neutral parts of the traffic counters: the rate arithmetic, the
// parsers of what the counter sources print, and the sampling procedure
// shared by every platform's provider.
#include <cctype>
#include <charconv>

#include "adaptercounters/counters.h"
#include "adaptercounters/counters_internal.h"
#include "base/files.h"
#include "base/format.h"

#include "base/strings.h"

namespace kestrovan::adaptercounters {
namespace {

// Digits only: no sign, no spaces, no trailing text.
base::Result<uint64_t> ParseUnsigned(std::string_view s) {
  uint64_t v = 0;
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) {
    return base::Errorf("invalid unsigned decimal %q", s);
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) {
    return base::Errorf("unsigned decimal %q out of range", s);
  }
  // from_chars stops at the first non-digit and reports success, so "12abc" yields 12 with end at
  // the "a"; it is the end check that rejects it.
  if (ec != std::errc() || end != s.data() + s.size()) {
    return base::Errorf("invalid unsigned decimal %q", s);
  }
  return v;
}

// The provider of this platform: readCounters behind the interface.
class platformUsageProvider : public LocalTrafficProvider {
 public:
  std::pair<model::LocalTrafficSample, base::Error> Sample(const base::Context& ctx,
                                                           const std::string& adapter,
                                                           base::Duration window) override {
    return sampleWith(readCounters, ctx, adapter, window);
  }
  std::pair<model::InterfaceCounterSnapshot, base::Error> Snapshot(
      const base::Context& ctx, const std::string& adapter) override {
    return snapshotWith(readCounters, ctx, adapter);
  }
};

}  // namespace

std::shared_ptr<LocalTrafficProvider> NewPlatformProvider() {
  return std::make_shared<platformUsageProvider>();
}

// The rates are in bits: 2,500,000 bytes in 2 s are 20,000,000 bits, so 10 Mbps. The two
// directions are independent, so a receive counter that went down leaves the transmit rate intact.
std::pair<double, double> CalculateRates(uint64_t rx0, uint64_t rx1, uint64_t tx0, uint64_t tx1,
                                         base::Duration d) {
  if (d.count() <= 0) return {0, 0};
  uint64_t rx = rx1 >= rx0 ? rx1 - rx0 : 0;
  uint64_t tx = tx1 >= tx0 ? tx1 - tx0 : 0;
  double seconds = base::ToSeconds(d);
  // Converted before the multiplication: as uint64_t, a difference of 2^61 or more would wrap when
  // multiplied by 8.
  return {static_cast<double>(rx) * 8 / seconds / 1e6, static_cast<double>(tx) * 8 / seconds / 1e6};
}

// The counters are copied whether or not a reading failed; only the rates depend on it. The first
// snapshot's error wins when both have one. ObservedAt times out of order give a negative
// interval, which CalculateRates turns into 0.
model::LocalTrafficSample SampleFromSnapshots(const model::InterfaceCounterSnapshot& a,
                                              const model::InterfaceCounterSnapshot& b) {
  model::LocalTrafficSample s;
  s.AdapterName = a.AdapterName;
  s.StartedAt = a.ObservedAt;
  s.FinishedAt = b.ObservedAt;
  s.ReceiveStartBytes = a.ReceiveBytes;
  s.ReceiveEndBytes = b.ReceiveBytes;
  s.TransmitStartBytes = a.TransmitBytes;
  s.TransmitEndBytes = b.TransmitBytes;
  if (!a.Error.empty()) {
    s.Error = a.Error;
  } else if (!b.Error.empty()) {
    s.Error = b.Error;
  } else {
    std::tie(s.ReceiveMbps, s.TransmitMbps) =
        CalculateRates(a.ReceiveBytes, b.ReceiveBytes, a.TransmitBytes, b.TransmitBytes,
                       b.ObservedAt.Sub(a.ObservedAt));
  }
  return s;
}

base::Result<counters> ParseNetstatCounters(std::string_view text) {
  // Each round takes one line off the front. A last line without a newline is used whole and
  // leaves text empty, which ends the loop.
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    auto fields = base::Fields(line);
    // Exactly three fields: "Bytes 1 2 3" is passed over. Once a row matches, a bad number in it
    // is an error and later lines are not tried.
    if (fields.size() != 3 || !base::AsciiEqualFold(fields[0], "Bytes")) continue;
    auto received = ParseUnsigned(fields[1]);
    if (!received.ok()) return base::Errorf("parse netstat received bytes: %w", received.error());
    auto sent = ParseUnsigned(fields[2]);
    if (!sent.ok()) return base::Errorf("parse netstat sent bytes: %w", sent.error());
    return counters{received.value(), sent.value()};
  }
  return base::Error("netstat Ethernet Bytes row not found");
}

std::string powerShellQuote(const std::string& name) {
  // PowerShell ends a single-quoted string at the ASCII apostrophe and at
  // the typographic single quotes U+2018..U+201B alike; doubling each one
  // keeps it literal, so no adapter name can end the string early.
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '\'') {
      out += "''";
      continue;
    }
    // In UTF-8 these quotes are E2 80 98 to E2 80 9B. The length test keeps a sequence cut off at
    // the end of the name from being read past; its bytes are copied as they are.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < name.size() &&
        static_cast<unsigned char>(name[i + 1]) == 0x80) {
      unsigned char third = static_cast<unsigned char>(name[i + 2]);
      if (third >= 0x98 && third <= 0x9B) {
        std::string quote = name.substr(i, 3);
        out += quote + quote;
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// The whole pipeline is one argument, with the name inside a quoted string. For one adapter
// ConvertTo-Json prints an object; an array, as several would give, is refused by
// parsePowerShellCounters.
std::vector<std::string> powerShellArgs(const std::string& adapter) {
  return {"-NoProfile",
          "-NonInteractive",
          "-WindowStyle",
          "Hidden",
          "-Command",
          "Get-NetAdapterStatistics -Name '" + powerShellQuote(adapter) +
              "' | Select-Object ReceivedBytes,SentBytes | ConvertTo-Json -Compress"};
}

// A key that is absent leaves its counter at 0 and is no error.
base::Result<counters> parsePowerShellCounters(std::string_view output) {
  counters c;
  base::Error err = base::json::Unmarshal(output, &c);
  if (err) return err;
  return c;
}

// The fallback depends only on whether PowerShell ran without error. If it did but its text cannot
// be decoded, that error is returned and netstat is not asked. When both tools fail, netstat's
// error is the one returned.
base::Result<counters> readCountersWithTools(const std::string& adapter, const ToolRunner& run) {
  winexec::Output ps = run("powershell.exe", powerShellArgs(adapter));
  if (ps.Err) {
    // Not the adapter's own figures, but the closest the system offers.
    winexec::Output ns = run("netstat.exe", {"-e"});
    if (ns.Err) return ns.Err;
    return ParseNetstatCounters(ns.Text);
  }
  return parsePowerShellCounters(ps.Text);
}

base::Result<uint64_t> parseCounterFile(std::string_view text) {
  // At most one line end is removed, so a number followed by two still fails in ParseUnsigned, and
  // so does a lone newline, which becomes empty.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return ParseUnsigned(text);
}

// The forbidden characters are given with their length, because a plain literal would end at the
// NUL and leave only the slash.
base::Result<counters> readSysfsCounters(const std::string& root, const std::string& adapter) {
  // The name becomes part of a path: only a single path element is allowed.
  if (adapter.empty() || adapter == "." || adapter == ".." ||
      adapter.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return base::Errorf("adapter %q: invalid interface name", adapter);
  }
  std::string dir = base::JoinPath(root, adapter);
  // ifindex is read only to see that the interface exists, so that an unknown name gets its own
  // message instead of a file error on rx_bytes.
  if (!base::ReadFile(base::JoinPath(dir, "ifindex")).ok()) {
    return base::Errorf("adapter %q: no such network interface", adapter);
  }
  counters c;
  // Pairs each file with the field it fills; the first failure returns an error, never a
  // half-filled pair.
  for (auto [file, out] : {std::pair{"rx_bytes", &c.Received}, std::pair{"tx_bytes", &c.Sent}}) {
    std::string path = base::JoinPath(dir, std::string("statistics/") + file);
    auto text = base::ReadFile(path);
    if (!text.ok()) return text.error();
    auto v = parseCounterFile(text.value());
    if (!v.ok()) return base::Errorf("adapter %q: %s: %w", adapter, path, v.error());
    *out = v.value();
  }
  return c;
}

std::pair<model::LocalTrafficSample, base::Error> sampleWith(const CounterReader& read,
                                                             const base::Context& ctx,
                                                             const std::string& adapter,
                                                             base::Duration window) {
  model::LocalTrafficSample s;
  s.AdapterName = adapter;
  s.StartedAt = base::Time::Now();
  base::MonoTime mono_start = base::MonoNow();

  auto first = read(ctx, adapter);
  if (!first.ok()) {
    s.Error = first.error().message();
    return {s, first.error()};
  }
  if (ctx.Wait(window)) {
    // Cut short: the sample holds only what was known before the wait.
    return {s, ctx.Err()};
  }
  auto second = read(ctx, adapter);
  // Stamped before the result is looked at, so a sample whose second reading failed still has a
  // finish time.
  s.FinishedAt = base::Time::Now();
  base::Duration interval = base::MonoNow() - mono_start;
  s.ReceiveStartBytes = first->Received;
  s.TransmitStartBytes = first->Sent;
  if (!second.ok()) {
    s.Error = second.error().message();
    return {s, second.error()};
  }
  s.ReceiveEndBytes = second->Received;
  s.TransmitEndBytes = second->Sent;
  // Slow readings stretch the interval past the window; dividing by the window itself would
  // overstate the rates.
  std::tie(s.ReceiveMbps, s.TransmitMbps) =
      CalculateRates(first->Received, second->Received, first->Sent, second->Sent, interval);
  return {s, base::Error()};
}

std::pair<model::InterfaceCounterSnapshot, base::Error> snapshotWith(const CounterReader& read,
                                                                     const base::Context& ctx,
                                                                     const std::string& adapter) {
  model::InterfaceCounterSnapshot s;
  s.AdapterName = adapter;
  auto c = read(ctx, adapter);
  // Taken after the read and before its result is checked, so a failed snapshot is dated too.
  s.ObservedAt = base::Time::Now();
  if (!c.ok()) {
    s.Error = c.error().message();
    return {s, c.error()};
  }
  s.ReceiveBytes = c->Received;
  s.TransmitBytes = c->Sent;
  return {s, base::Error()};
}

}  // namespace kestrovan::adaptercounters
