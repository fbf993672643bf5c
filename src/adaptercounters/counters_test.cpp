/*
 * Checks the rate arithmetic, the output parsers and the sampling procedure, mostly without a real
 * adapter. The parsers are fed text directly, the PowerShell and netstat path gets a runner with
 * canned answers, and the sampling tests read a scratch tree laid out like /sys/class/net. A hook
 * that runs after each reading can change that tree, so what the second reading of a sample finds
 * is decided by the test and not by timing. The last test reads the kernel's loopback counters
 * through the real provider.
 */
#include "adaptercounters/counters.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "adaptercounters/counters_internal.h"
#include "base/files.h"
#include "testutil/testutil.h"

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kestrovan::adaptercounters {
namespace {

using Strings = std::vector<std::string>;

// After the fixture, the inline rows vary spacing, case, line ends and field count. The largest
// value is UINT64_MAX, 18446744073709551615, the last one that still fits.
TEST(ParseNetstatCounters, FindsTheBytesRow) {
  auto fixture = base::ReadFile(testutil::TestData("netstat_e.txt"));
  ASSERT_TRUE(fixture.ok());
  auto c = ParseNetstatCounters(fixture.value());
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c.value(), (counters{1472951238, 136902177}));

  struct Case {
    const char* text;
    uint64_t received, sent;
  } ok[] = {
      {"Bytes 1000 2000", 1000, 2000},
      {"  Bytes\t\t1000      2000  \r\n", 1000, 2000},
      {"bytes 1 2\nBytes 3 4\n", 1, 2},  // the first row wins, any case
      {"Bytes 1 2 3\nBYTES 7 8", 7, 8},  // four fields: not the row
      {"Bytes 18446744073709551615 0", UINT64_MAX, 0},
  };
  for (const auto& t : ok) {
    auto got = ParseNetstatCounters(t.text);
    ASSERT_TRUE(got.ok()) << t.text << ": " << got.error().message();
    EXPECT_EQ(got.value(), (counters{t.received, t.sent})) << t.text;
  }
}

// error is the whole message and cause the error wrapped in it. ParseUnsigned's own error has to
// stay reachable through Unwrap, while a missing row has nothing beneath it. 18446744073709551616
// is UINT64_MAX + 1, which is reported as out of range and not as invalid.
TEST(ParseNetstatCounters, Failures) {
  auto four = base::ReadFile(testutil::TestData("netstat_e_four_fields.txt"));
  ASSERT_TRUE(four.ok());
  struct Case {
    std::string text;
    const char* error;
    const char* cause;  // nullptr: no wrapped cause
  } cases[] = {
      {four.value(), "netstat Ethernet Bytes row not found", nullptr},
      {"", "netstat Ethernet Bytes row not found", nullptr},
      {"Bytes received 1000",
       R"(parse netstat received bytes: invalid unsigned decimal "received")",
       R"(invalid unsigned decimal "received")"},
      {"Bytes 1000 lots", R"(parse netstat sent bytes: invalid unsigned decimal "lots")",
       R"(invalid unsigned decimal "lots")"},
      {"Bytes -1 2", R"(parse netstat received bytes: invalid unsigned decimal "-1")",
       R"(invalid unsigned decimal "-1")"},
      {"Bytes 12abc 2", R"(parse netstat received bytes: invalid unsigned decimal "12abc")",
       R"(invalid unsigned decimal "12abc")"},
      {"Bytes 1 18446744073709551616",
       R"(parse netstat sent bytes: unsigned decimal "18446744073709551616" out of range)",
       R"(unsigned decimal "18446744073709551616" out of range)"},
  };
  for (const auto& c : cases) {
    auto got = ParseNetstatCounters(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().message(), c.error);
    if (c.cause) {
      EXPECT_EQ(got.error().Unwrap().message(), c.cause);
    } else {
      EXPECT_FALSE(got.error().Unwrap());
    }
  }
}

// First row: 2,500,000 bytes are 20,000,000 bits, over 2 s 10 Mbps; 250,000 bytes sent give 1. In
// the UINT64_MAX row the 8 bits per byte and the 8 seconds cancel out, leaving UINT64_MAX / 1e6,
// where a 64-bit integer multiplication would have wrapped. In the last, 125 bytes are 1,000 bits
// in 1 ms, again 1 Mbps.
TEST(CalculateRates, BytesOverTheInterval) {
  struct Case {
    uint64_t rx0, rx1, tx0, tx1;
    base::Duration d;
    double rx, tx;
  } cases[] = {
      {1'000'000, 3'500'000, 0, 250'000, base::Seconds(2), 10, 1},
      {3'500'000, 1'000'000, 5, 5, base::Seconds(2), 0, 0},  // a reset is no traffic
      {0, UINT64_MAX, 0, 0, base::Seconds(8), static_cast<double>(UINT64_MAX) / 1e6, 0},
      {0, 1'000'000, 0, 1'000'000, base::Duration(0), 0, 0},
      {0, 1'000'000, 0, 1'000'000, base::Seconds(-1), 0, 0},
      {0, 125, 0, 0, base::Milliseconds(1), 1, 0},
  };
  for (const auto& c : cases) {
    auto [rx, tx] = CalculateRates(c.rx0, c.rx1, c.tx0, c.tx1, c.d);
    EXPECT_DOUBLE_EQ(rx, c.rx) << c.rx0 << "->" << c.rx1;
    EXPECT_DOUBLE_EQ(tx, c.tx) << c.tx0 << "->" << c.tx1;
  }
}

// second is an offset from a fixed instant, so two snapshots are exactly that far apart and calls
// with the same second compare equal in ObservedAt.
model::InterfaceCounterSnapshot Snap(int64_t second, uint64_t rx, uint64_t tx,
                                     const std::string& error = "") {
  model::InterfaceCounterSnapshot s;
  s.AdapterName = "Ethernet 2";
  s.ObservedAt = base::Time::FromUnix(1765774389 + second, 0, 7200);
  s.ReceiveBytes = rx;
  s.TransmitBytes = tx;
  s.Error = error;
  return s;
}

// Two seconds lie between the snapshots: 2,500,000 bytes received give 10 Mbps and 500,000 sent
// give 2.
TEST(SampleFromSnapshots, JoinsTwoReadings) {
  auto s = SampleFromSnapshots(Snap(0, 1'000'000, 0), Snap(2, 3'500'000, 500'000));
  EXPECT_EQ(s.AdapterName, "Ethernet 2");
  EXPECT_EQ(s.StartedAt, Snap(0, 0, 0).ObservedAt);
  EXPECT_EQ(s.FinishedAt, Snap(2, 0, 0).ObservedAt);
  EXPECT_EQ(s.ReceiveStartBytes, 1'000'000u);
  EXPECT_EQ(s.ReceiveEndBytes, 3'500'000u);
  EXPECT_EQ(s.TransmitStartBytes, 0u);
  EXPECT_EQ(s.TransmitEndBytes, 500'000u);
  EXPECT_DOUBLE_EQ(s.ReceiveMbps, 10);
  EXPECT_DOUBLE_EQ(s.TransmitMbps, 2);
  EXPECT_EQ(s.Error, "");

  struct Case {
    model::InterfaceCounterSnapshot a, b;
    const char* error;
  } failures[] = {
      {Snap(0, 1, 2, "first failed"), Snap(2, 9'000'001, 9'000'002), "first failed"},
      {Snap(0, 1, 2), Snap(2, 9'000'001, 9'000'002, "second failed"), "second failed"},
      {Snap(0, 1, 2, "first failed"), Snap(2, 9'000'001, 9'000'002, "second failed"),
       "first failed"},
  };
  // Without the error each direction would show 9,000,000 bytes in 2 s, which is 36 Mbps, so a
  // rate of 0 proves that it was not calculated.
  for (const auto& c : failures) {
    auto f = SampleFromSnapshots(c.a, c.b);
    EXPECT_EQ(f.Error, c.error);
    EXPECT_EQ(f.ReceiveMbps, 0);
    EXPECT_EQ(f.TransmitMbps, 0);
    // Both counter pairs are kept for the record.
    EXPECT_EQ(f.ReceiveStartBytes, 1u);
    EXPECT_EQ(f.TransmitStartBytes, 2u);
    EXPECT_EQ(f.ReceiveEndBytes, 9'000'001u);
    EXPECT_EQ(f.TransmitEndBytes, 9'000'002u);
  }
}

TEST(PowerShell, ArgumentsQuoteTheAdapterName) {
  auto args = powerShellArgs("Ethernet 2");
  EXPECT_EQ(args, (Strings{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command",
                           "Get-NetAdapterStatistics -Name 'Ethernet 2' | Select-Object "
                           "ReceivedBytes,SentBytes | ConvertTo-Json -Compress"}));
  // The curly double quotes are the near miss: U+201C is E2 80 9C, one past 9B, the last third
  // byte that is doubled. The cut-off row ends after two of three bytes, so there is no third to
  // look at and both are copied.
  struct Case {
    const char* name;
    const char* quoted;
  } cases[] = {
      {"Bob's Wi-Fi", "Bob''s Wi-Fi"},
      {"'; Remove-Item C:\\ -Recurse; '", "''; Remove-Item C:\\ -Recurse; ''"},
      // Typographic single quotes end a PowerShell string too.
      {"Bob\u2019s Wi-Fi", "Bob\u2019\u2019s Wi-Fi"},
      {"\u2018x\u201by\u201a", "\u2018\u2018x\u201b\u201by\u201a\u201a"},
      {"caf\u00e9 \u201cquoted\u201d",
       "caf\u00e9 \u201cquoted\u201d"},            // double quotes are literal
      {"trailing \xe2\x80", "trailing \xe2\x80"},  // cut-off sequence
  };
  for (const auto& c : cases) EXPECT_EQ(powerShellQuote(c.name), c.quoted) << c.name;
  // Index 5 is the command, the last of the six arguments, where the quoted name ends up.
  EXPECT_EQ(powerShellArgs("Bob's")[5],
            "Get-NetAdapterStatistics -Name 'Bob''s' | Select-Object ReceivedBytes,SentBytes | "
            "ConvertTo-Json -Compress");
}

// An absent key counts as 0, but a wrong type does not pass: an array, a negative number and a
// number in quotes are all failures, as is the plain text of a PowerShell error.
TEST(PowerShell, DecodesOneObject) {
  struct Case {
    const char* out;
    bool ok;
    counters want;
  } cases[] = {
      {R"({"ReceivedBytes":1472951238,"SentBytes":136902177})", true, {1472951238, 136902177}},
      {"{\"ReceivedBytes\":5,\"SentBytes\":6}\r\n", true, {5, 6}},
      {R"({"receivedbytes":5})", true, {5, 0}},  // keys without regard to case; missing is 0
      {R"({"Other":1})", true, {0, 0}},
      {"", false, {}},
      {"[]", false, {}},
      {R"([{"ReceivedBytes":1,"SentBytes":2},{"ReceivedBytes":3,"SentBytes":4}])", false, {}},
      {R"({"ReceivedBytes":-1})", false, {}},
      {R"({"ReceivedBytes":"12"})", false, {}},
      {"Get-NetAdapterStatistics : No MSFT_NetAdapterStatisticsSettingData objects found",
       false,
       {}},
  };
  for (const auto& c : cases) {
    auto got = parsePowerShellCounters(c.out);
    EXPECT_EQ(got.ok(), c.ok) << c.out;
    if (got.ok() && c.ok) {
      EXPECT_EQ(got.value(), c.want) << c.out;
    }
  }
}

// Stands in for the Windows tools, which do not exist here.
struct FakeTools {
  winexec::Output powershell, netstat;
  std::vector<std::pair<std::string, Strings>> calls;
  // The runner keeps a pointer to this object, so it must not outlive it. Each call is recorded
  // with its arguments, which lets a test check the order and that netstat was left alone.
  ToolRunner Runner() {
    return [this](const std::string& tool, const Strings& args) {
      calls.emplace_back(tool, args);
      return tool == "powershell.exe" ? powershell : netstat;
    };
  }
};

TEST(ReadCountersWithTools, PowerShellThenNetstat) {
  const std::string netstat_text = "Bytes 700 800\r\n";
  struct Case {
    const char* name;
    winexec::Output powershell, netstat;
    bool ok;
    counters want;
    const char* error;
    bool netstat_ran;
  } cases[] = {
      {"PowerShell answers",
       {R"({"ReceivedBytes":1,"SentBytes":2})", {}},
       {},
       true,
       {1, 2},
       "",
       false},
      {"PowerShell fails: netstat's totals",
       {"", base::Error("exit status 1")},
       {netstat_text, {}},
       true,
       {700, 800},
       "",
       true},
      {"both fail: netstat's error",
       {"", base::Error("exit status 1")},
       {"", base::Error("context deadline exceeded")},
       false,
       {},
       "context deadline exceeded",
       true},
      {"netstat without the row",
       {"", base::Error("exit status 1")},
       {"nothing\r\n", {}},
       false,
       {},
       "netstat Ethernet Bytes row not found",
       true},
      {"undecodable PowerShell output has no fallback",
       {"[]", {}},
       {netstat_text, {}},
       false,
       {},
       nullptr,
       false},
  };
  for (const auto& c : cases) {
    FakeTools tools{c.powershell, c.netstat, {}};
    auto got = readCountersWithTools("Wi-Fi", tools.Runner());
    ASSERT_EQ(got.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(got.value(), c.want) << c.name;
    }
    // A null error means the text is not compared: the message comes from the JSON decoder, and
    // that case is about netstat not being asked.
    if (!c.ok && c.error) {
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
    ASSERT_EQ(tools.calls.size(), c.netstat_ran ? 2u : 1u) << c.name;
    EXPECT_EQ(tools.calls[0].first, "powershell.exe");
    EXPECT_EQ(tools.calls[0].second, powerShellArgs("Wi-Fi"));
    if (c.netstat_ran) {
      EXPECT_EQ(tools.calls[1], (std::pair<std::string, Strings>{"netstat.exe", {"-e"}}));
    }
  }
}

#if !defined(_WIN32)
// A counter tree laid out like /sys/class/net in a scratch folder, so
// readings can be changed between the two reads of a sample.
class SysfsTree {
 public:
  // readSysfsCounters needs ifindex to accept the interface, and both counter files to return a
  // pair, so a new tree is readable from the start with counters 0.
  explicit SysfsTree(const std::string& adapter) : adapter_(adapter) {
    base::MkdirAll(dir_ / (adapter + "/statistics"), 0755);
    Write("ifindex", "7\n");
    Set(0, 0);
  }
  // ASSERT_FALSE returns from the function it stands in, so this one has to return void. A failed
  // write is recorded against the test, but the caller carries on.
  void Write(const std::string& file, const std::string& text) {
    ASSERT_FALSE(base::WriteFileAtomic(dir_ / (adapter_ + "/" + file), text, 0644));
  }
  void Set(uint64_t rx, uint64_t tx) {
    Write("statistics/rx_bytes", std::to_string(rx) + "\n");
    Write("statistics/tx_bytes", std::to_string(tx) + "\n");
  }
  // Makes the next reading of that file fail while ifindex still marks the interface as present.
  void Remove(const std::string& file) { ::unlink((dir_ / (adapter_ + "/" + file)).c_str()); }
  const std::string& root() const { return dir_.path(); }

 private:
  testutil::TempDir dir_;
  std::string adapter_;
};

TEST(SysfsCounters, ReadsAndRejects) {
  SysfsTree tree("wlp2s0");
  tree.Set(1234, 5678);
  auto c = readSysfsCounters(tree.root(), "wlp2s0");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c.value(), (counters{1234, 5678}));

  // eth9 is well formed and fails on its missing ifindex; the other three are refused by their
  // form, before a file is read.
  struct Case {
    const char* adapter;
    const char* error;
  } cases[] = {
      {"eth9", R"(adapter "eth9": no such network interface)"},
      {"", R"(adapter "": invalid interface name)"},
      {"..", R"(adapter "..": invalid interface name)"},
      {"../wlp2s0", R"(adapter "../wlp2s0": invalid interface name)"},
  };
  for (const auto& k : cases) {
    auto got = readSysfsCounters(tree.root(), k.adapter);
    ASSERT_FALSE(got.ok()) << k.adapter;
    EXPECT_EQ(got.error().message(), k.error);
  }
  // Not in the table, because a const char* would end at the NUL and name the valid "wlp2s0". The
  // explicit length 8 keeps the six characters, the NUL and the x.
  EXPECT_FALSE(readSysfsCounters(tree.root(), std::string("wlp2s0\0x", 8)).ok());

  // The receive file is still good, so the message has to name the file that failed. The quoted
  // text lacks the newline, which is removed before parsing.
  tree.Write("statistics/tx_bytes", "12 34\n");
  auto bad = readSysfsCounters(tree.root(), "wlp2s0");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "adapter \"wlp2s0\": " + tree.root() +
                "/wlp2s0/statistics/tx_bytes: invalid unsigned decimal \"12 34\"");

  // A missing line end is accepted, a second one is not: after one is stripped, the other remains
  // as trailing text. A lone line end leaves an empty string, which is no number.
  struct FileCase {
    const char* text;
    bool ok;
    uint64_t v;
  } files[] = {{"0\n", true, 0},
               {"18446744073709551615\n", true, UINT64_MAX},
               {"42", true, 42},
               {"", false, 0},
               {"\n", false, 0},
               {"42\n\n", false, 0},
               {"18446744073709551616\n", false, 0}};
  for (const auto& f : files) {
    auto v = parseCounterFile(f.text);
    EXPECT_EQ(v.ok(), f.ok) << f.text;
    if (v.ok()) {
      EXPECT_EQ(v.value(), f.v);
    }
  }
}

// after_read gets the number of the reading just finished, from 1. It runs after the counters are
// taken, so a change it makes to the tree shows up in the next reading. tree is held by reference
// and must outlive the reader.
CounterReader TreeReader(const SysfsTree& tree, std::function<void(int)> after_read = nullptr) {
  // On the heap, so that copies of the returned std::function go on with one count, and so that
  // the lambda can change it without being mutable.
  auto calls = std::make_shared<int>(0);
  return [&tree, calls, after_read](const base::Context&, const std::string& adapter) {
    auto c = readSysfsCounters(tree.root(), adapter);
    if (after_read) after_read(++*calls);
    return c;
  };
}

TEST(Sample, RatesOverTheMeasuredInterval) {
  SysfsTree tree("eth0");
  tree.Set(1'000, 50);
  auto read = TreeReader(tree, [&](int n) {
    if (n == 1) tree.Set(1'000 + 1'250'000, 50 + 125'000);  // 10 Mbit and 1 Mbit
  });
  base::Time before = base::Time::Now();
  auto [s, err] = sampleWith(read, base::Context::Background(), "eth0", base::Milliseconds(200));
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(s.AdapterName, "eth0");
  EXPECT_FALSE(s.StartedAt.Before(before));
  EXPECT_FALSE(s.FinishedAt.Before(s.StartedAt.Add(base::Milliseconds(200))));
  EXPECT_EQ(s.ReceiveStartBytes, 1'000u);
  EXPECT_EQ(s.ReceiveEndBytes, 1'251'000u);
  EXPECT_EQ(s.TransmitStartBytes, 50u);
  EXPECT_EQ(s.TransmitEndBytes, 125'050u);
  // At least the window passed, so the rates are at most 10 / 0.2 and 1 / 0.2.
  EXPECT_GT(s.ReceiveMbps, 0);
  EXPECT_LE(s.ReceiveMbps, 50);
  // Both rates divide by the same interval, so their ratio is 1,250,000 / 125,000 = 10 however
  // long the sample took.
  EXPECT_NEAR(s.ReceiveMbps / s.TransmitMbps, 10, 1e-9);
  EXPECT_EQ(s.Error, "");
}

TEST(Sample, FailedReadingsAndCounterResets) {
  SysfsTree tree("eth0");
  tree.Set(9'000'000, 9'000'000);

  // The first reading fails: only the name, the start and the error text.
  auto [first, err1] =
      sampleWith(TreeReader(tree), base::Context::Background(), "eth1", base::Milliseconds(1));
  EXPECT_EQ(err1.message(), R"(adapter "eth1": no such network interface)");
  EXPECT_EQ(first.Error, err1.message());
  EXPECT_FALSE(first.StartedAt.IsZero());
  EXPECT_TRUE(first.FinishedAt.IsZero());

  // The second fails: start counters kept, end counters and rates 0.
  auto [second, err2] = sampleWith(TreeReader(tree,
                                              [&](int n) {
                                                if (n == 1) tree.Remove("statistics/rx_bytes");
                                              }),
                                   base::Context::Background(), "eth0", base::Milliseconds(1));
  ASSERT_TRUE(err2);
  EXPECT_EQ(second.Error, err2.message());
  EXPECT_NE(second.Error.find("rx_bytes"), std::string::npos) << second.Error;
  EXPECT_FALSE(second.FinishedAt.IsZero());
  EXPECT_EQ(second.ReceiveStartBytes, 9'000'000u);
  EXPECT_EQ(second.TransmitStartBytes, 9'000'000u);
  EXPECT_EQ(second.ReceiveEndBytes, 0u);
  EXPECT_EQ(second.ReceiveMbps, 0);

  // A counter that went down in between: no traffic, no error.
  tree.Set(9'000'000, 9'000'000);
  auto [reset, err3] = sampleWith(TreeReader(tree,
                                             [&](int n) {
                                               // Receive falls from 9,000,000 to 10 and gives 0,
                                               // while transmit gains 500,000 bytes and keeps its
                                               // rate.
                                               if (n == 1) tree.Set(10, 9'500'000);
                                             }),
                                  base::Context::Background(), "eth0", base::Milliseconds(1));
  ASSERT_FALSE(err3);
  EXPECT_EQ(reset.ReceiveEndBytes, 10u);
  EXPECT_EQ(reset.ReceiveMbps, 0);
  EXPECT_GT(reset.TransmitMbps, 0);
}

// With a window of one hour, a sample that ends within the test's patience can only have been cut
// short. The cancel waits for the first reading, so it strikes after a successful read and not
// before it.
TEST(Sample, CancelDuringTheWindowReturnsPromptly) {
  SysfsTree tree("eth0");
  auto [c, cancel] = base::WithCancel(base::Context::Background());
  base::Context ctx = c;
  std::atomic<bool> read_once{false}, done{false};
  // Written by the thread and read here only after the join, so it needs no lock.
  std::pair<model::LocalTrafficSample, base::Error> got;
  std::thread t([&] {
    got = sampleWith(TreeReader(tree, [&](int) { read_once = true; }), ctx, "eth0",
                     std::chrono::hours(1));
    done = true;
  });
  ASSERT_TRUE(testutil::WaitFor([&] { return read_once.load(); }));
  cancel();
  bool finished = testutil::WaitFor([&] { return done.load(); });
  if (!finished) std::_Exit(1);  // a hung sample would block the join for an hour
  t.join();
  auto& [s, err] = got;
  EXPECT_TRUE(err.Is(base::Canceled()));
  EXPECT_EQ(s.AdapterName, "eth0");
  EXPECT_FALSE(s.StartedAt.IsZero());
  EXPECT_TRUE(s.FinishedAt.IsZero());
  EXPECT_EQ(s.ReceiveStartBytes, 0u);
  EXPECT_EQ(s.Error, "");  // cut short is not a failed measurement
}

// The time is taken after the reading whether or not it worked, so the snapshot of the missing
// eth1 is dated too.
TEST(Snapshot, OneReadingWithItsTime) {
  SysfsTree tree("eth0");
  tree.Set(11, 22);
  base::Time before = base::Time::Now();
  auto [s, err] = snapshotWith(TreeReader(tree), base::Context::Background(), "eth0");
  ASSERT_FALSE(err);
  EXPECT_EQ(s.AdapterName, "eth0");
  EXPECT_EQ(s.ReceiveBytes, 11u);
  EXPECT_EQ(s.TransmitBytes, 22u);
  EXPECT_FALSE(s.ObservedAt.Before(before));

  auto [missing, err2] = snapshotWith(TreeReader(tree), base::Context::Background(), "eth1");
  EXPECT_EQ(err2.message(), R"(adapter "eth1": no such network interface)");
  EXPECT_EQ(missing.Error, err2.message());
  EXPECT_EQ(missing.AdapterName, "eth1");
  EXPECT_EQ(missing.ReceiveBytes, 0u);
  EXPECT_FALSE(missing.ObservedAt.IsZero());
}

// Sends `bytes` over a loopback TCP connection.
void LoopbackTraffic(size_t bytes) {
  // The port stays 0 in the zeroed addr, so the system picks a free one at bind; getsockname then
  // writes it into addr for the connect below.
  int srv = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(srv, 1), 0);
  ::getsockname(srv, reinterpret_cast<sockaddr*>(&addr), &len);
  // Reading has to go on beside the writing, or the writer would block once the socket buffers are
  // full. read returns 0 when the client end closes, which ends the loop.
  std::thread reader([srv] {
    int c = ::accept(srv, nullptr, nullptr);
    char buf[65536];
    while (::read(c, buf, sizeof buf) > 0) {
    }
    ::close(c);
  });
  int cli = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(cli, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string chunk(65536, 'k');
  // Whole chunks are written until the total reaches bytes: 1 << 20 takes 16 writes of 65,536 if
  // none is short. A failed write ends the loop early.
  for (size_t sent = 0; sent < bytes;) {
    ssize_t n = ::write(cli, chunk.data(), chunk.size());
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::close(cli);
  // Joined after the client is closed; in the other order the reader would wait for data forever.
  reader.join();
  ::close(srv);
}

TEST(PlatformProvider, ReadsTheKernelCountersOfLoopback) {
  auto provider = NewPlatformProvider();
  auto [before, err] = provider->Snapshot(base::Context::Background(), "lo");
  ASSERT_FALSE(err) << err.message();

  std::pair<model::LocalTrafficSample, base::Error> sample;
  // Atomic, as the traffic loop polls it while the sampler thread sets it.
  std::atomic<bool> sampled = false;
  std::thread sampler([&] {
    sample = provider->Sample(base::Context::Background(), "lo", base::Milliseconds(300));
    sampled = true;
  });
  // Traffic until the sample is taken (bounded), so its two readings
  // straddle some of it however the threads are scheduled.
  for (int i = 0; i < 8 || (!sampled && i < 400); ++i) LoopbackTraffic(1 << 20);
  sampler.join();
  auto& [s, serr] = sample;
  ASSERT_FALSE(serr) << serr.message();
  EXPECT_GE(s.ReceiveEndBytes, before.ReceiveBytes);
  EXPECT_GT(s.ReceiveMbps, 0);
  EXPECT_GT(s.TransmitMbps, 0);

  auto [after, err2] = provider->Snapshot(base::Context::Background(), "lo");
  ASSERT_FALSE(err2);
  // Loopback counts every byte once in each direction.
  EXPECT_GE(after.ReceiveBytes - before.ReceiveBytes, uint64_t{8} << 20);
  // The loop ran at least 8 times with 1 << 20 bytes each, 8,388,608 in all; headers and other
  // traffic can only add to that.
  EXPECT_GE(after.TransmitBytes - before.TransmitBytes, uint64_t{8} << 20);

  auto [missing, err3] = provider->Snapshot(base::Context::Background(), "kv-no-such-if");
  EXPECT_EQ(err3.message(), R"(adapter "kv-no-such-if": no such network interface)");
  EXPECT_EQ(missing.Error, err3.message());

  // Cancelled before the call: readCounters checks the context before it opens a file, so the
  // error is the cancellation although "lo" exists.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto [cut, err4] = provider->Snapshot(ctx, "lo");
  EXPECT_TRUE(err4.Is(base::Canceled()));
}

#endif  // !_WIN32

}  // namespace
}  // namespace kestrovan::adaptercounters
