/*
 * Checks tracing in layers: parseHops on recorded and hand-written text, majorIncreases on the
 * hops it yields, then the argument and target rules, and last real traces over loopback.
 * nativeTrace writes text in tracert's wording, so the live tests read its result back through
 * parseHops. The parser fixtures come from the directory that KV_TESTDATA names, and the live
 * tests need the right to probe 127.0.0.1.
 */
#include "traceroute/traceroute.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "traceroute/traceroute_internal.h"

namespace kestrovan::traceroute {
namespace {

using Doubles = std::vector<double>;
using Strings = std::vector<std::string>;

// A file that cannot be read records a failure and gives empty text, so the caller goes on to its
// own hop-count assertion and stops there.
std::string Fixture(const std::string& name) {
  auto r = base::ReadFile(std::string(std::getenv("KV_TESTDATA")) + "/" + name);
  EXPECT_TRUE(r.ok()) << name;
  return r.ok() ? r.value() : "";
}

// Gives one flag per probe in stored order, and checks on the way that a probe is either answered
// or timed out, not both and not neither.
std::vector<bool> Answered(const model::TraceHop& h) {
  std::vector<bool> out;
  for (const auto& p : h.Probes) {
    EXPECT_NE(p.Success, p.Timeout);
    out.push_back(p.Success);
  }
  return out;
}

TEST(Parse, TracertOutputWithWindowsLineEnds) {
  auto hops = parseHops(Fixture("tracert_path.txt"));
  ASSERT_EQ(hops.size(), 6u);
  for (const auto& h : hops) EXPECT_EQ(h.Raw.find('\r'), std::string::npos) << h.Raw;

  EXPECT_EQ(hops[0].Hop, 1);
  EXPECT_EQ(hops[0].IP, "192.168.1.1");
  EXPECT_EQ(hops[0].Addresses, Strings{"192.168.1.1"});
  // "<1 ms" in the raw line counts as a full 1, not as 0 or a fraction.
  EXPECT_EQ(hops[0].LatenciesMS, (Doubles{1, 1, 1}));
  EXPECT_EQ(Answered(hops[0]), (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(hops[0].TimedOut);
  EXPECT_EQ(hops[0].Raw, "1    <1 ms    <1 ms    <1 ms  192.168.1.1");

  EXPECT_EQ(hops[1].LatenciesMS, (Doubles{12, 11, 13}));
  EXPECT_EQ(hops[1].Probes[1].DurationMS, 11);

  EXPECT_EQ(hops[2].Hop, 3);
  // A silent hop still holds its number and three probes; only the address and latencies are
  // empty.
  EXPECT_EQ(hops[2].IP, "");
  EXPECT_TRUE(hops[2].TimedOut);
  EXPECT_EQ(Answered(hops[2]), (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(hops[2].LatenciesMS.empty());

  EXPECT_EQ(hops[3].Hostname, "be-10.core1.example.net");
  EXPECT_EQ(hops[3].IP, "203.0.113.9");

  // LatenciesMS holds answered probes only, so two replies and one loss give two values. TimedOut
  // means at least one probe was lost, not that the whole hop was silent.
  EXPECT_EQ(hops[4].LatenciesMS, (Doubles{1, 1}));
  EXPECT_EQ(Answered(hops[4]), (std::vector<bool>{true, true, false}));  // answered first
  EXPECT_TRUE(hops[4].TimedOut);

  // Hop 5 stands at 1 ms and the rise is 69, which puts hop 6 at 70. FromHop and ToHop are hop
  // numbers, not indexes: hop 5 is hops[4].
  auto inc = majorIncreases(hops);
  ASSERT_EQ(inc.size(), 1u);
  EXPECT_EQ(inc[0].FromHop, 5);
  EXPECT_EQ(inc[0].ToHop, 6);
  EXPECT_EQ(inc[0].IncreaseMS, 69);
}

TEST(Parse, LocalisedOutputInTheConsoleCodePage) {
  auto hops = parseHops(Fixture("tracert_localised.txt"));
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_EQ(hops[0].LatenciesMS, (Doubles{1, 1, 1}));
  EXPECT_TRUE(hops[1].TimedOut);
  EXPECT_EQ(hops[1].Probes.size(), 3u);
}

TEST(Parse, OddLines) {
  // The heading gives no hop although it contains a number, and neither does a lone "12". An
  // unreachable report is a hop with an address and no latency. "1 MS", "=3ms" and "< 4 ms" read
  // as 1, 3 and 4, so letter case, a leading sign and the space before the unit do not matter, and
  // two addresses on a line are both kept in order.
  struct Case {
    std::string line;
    size_t hops;
    Doubles latencies;
    Strings addresses;
  } cases[] = {
      {"Tracing route to x over a maximum of 20 hops", 0, {}, {}},
      {"  7  10.1.1.1  reports: Destination host unreachable.", 1, {}, {"10.1.1.1"}},
      {"  2  1 MS  =3ms  < 4 ms  10.0.0.1 1.2.3.4", 1, {1, 3, 4}, {"10.0.0.1", "1.2.3.4"}},
      {"12", 0, {}, {}},
  };
  for (const auto& c : cases) {
    auto hops = parseHops(c.line);
    ASSERT_EQ(hops.size(), c.hops) << c.line;
    if (hops.empty()) continue;
    EXPECT_EQ(hops[0].LatenciesMS, c.latencies) << c.line;
    EXPECT_EQ(hops[0].Addresses, c.addresses) << c.line;
  }
  EXPECT_TRUE(parseHops("").empty());
  // A number too large to read counts as 0.
  auto huge = parseHops("  9  " + std::string(400, '9') + " ms  10.0.0.9");
  ASSERT_EQ(huge.size(), 1u);
  EXPECT_EQ(huge[0].LatenciesMS, Doubles{0});
  // Eighty nines overflow a 64-bit hop number, while the latency above needed 400 because a double
  // reaches about 1.8e308. The line is kept as a hop either way, here numbered 0.
  auto big_hop = parseHops(std::string(80, '9') + " 1 ms 10.0.0.9");
  ASSERT_EQ(big_hop.size(), 1u);
  EXPECT_EQ(big_hop[0].Hop, 0);
}

// Sets only the number and the latencies; the other fields keep their defaults, so the tests below
// rest on these two alone.
model::TraceHop Hop(int64_t n, Doubles latencies) {
  model::TraceHop h;
  h.Hop = n;
  h.LatenciesMS = std::move(latencies);
  return h;
}

TEST(MajorIncreases, SilentHopsDoNotBreakTheChainAndFiftyCounts) {
  // Hop 2 has no latency and is passed over, so hop 3 is compared with hop 1: 70 - 1 = 69.
  auto inc = majorIncreases({Hop(1, {1}), Hop(2, {}), Hop(3, {70, 69, 71})});
  ASSERT_EQ(inc.size(), 1u);
  EXPECT_EQ(inc[0].FromHop, 1);
  EXPECT_EQ(inc[0].ToHop, 3);
  EXPECT_DOUBLE_EQ(inc[0].IncreaseMS, 69);
  // The limit is inclusive: 60 - 10 = 50 is reported and 49.9 is not. A fall from 100 to 10 is no
  // increase, however large.
  EXPECT_EQ(majorIncreases({Hop(1, {10}), Hop(2, {60})}).size(), 1u);
  EXPECT_TRUE(majorIncreases({Hop(1, {10}), Hop(2, {59.9})}).empty());
  EXPECT_TRUE(majorIncreases({Hop(1, {100}), Hop(2, {10})}).empty());
  EXPECT_TRUE(majorIncreases({}).empty());
}

TEST(Targets, ArgumentsAndRefusedTargets) {
  // The wait is passed in whole milliseconds: 1500500 microseconds is 1500.5 ms and comes out as
  // 1500.
  EXPECT_EQ(tracertArgs("example.net", 20, std::chrono::microseconds(1500500)),
            (Strings{"-d", "-h", "20", "-w", "1500", "example.net"}));
  for (const char* ok : {"example.net", "203.0.113.9", "fe80::1%eth0", "host_1"}) {
    EXPECT_TRUE(validTarget(ok)) << ok;
  }
  // A leading "-" or "/" could be taken for an option by the tool. Run must refuse these targets
  // with no output and no hops.
  for (const char* bad : {"", "-h", "/?", "a b", "x;y", "x\"y", "x\ny"}) {
    EXPECT_FALSE(validTarget(bad)) << bad;
    auto r = traceroute::Run(base::Context::Background(), bad, 20, base::Seconds(1));
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the message free.
    EXPECT_EQ(r.Error.rfind("invalid traceroute target ", 0), 0u) << bad;
    EXPECT_EQ(r.ErrorKind, "INVALID_INPUT") << bad;
    EXPECT_TRUE(r.Hops.empty());
    EXPECT_EQ(r.Raw, "");
  }
}

TEST(Native, TraceToLoopbackEndsAtTheFirstHop) {
  auto r = traceroute::Run(base::Context::Background(), "127.0.0.1", 20, base::Seconds(2));
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Target, "127.0.0.1");
  EXPECT_EQ(r.Raw.rfind("Tracing route to 127.0.0.1 over a maximum of 20 hops", 0), 0u) << r.Raw;
  EXPECT_NE(r.Raw.find("Trace complete."), std::string::npos);
  // Loopback is already the destination for the first probe, so the trace stops at one hop
  // although 20 are allowed.
  ASSERT_EQ(r.Hops.size(), 1u) << r.Raw;
  EXPECT_EQ(r.Hops[0].IP, "127.0.0.1");
  EXPECT_EQ(r.Hops[0].LatenciesMS.size(), 3u);
  EXPECT_FALSE(r.Hops[0].TimedOut);
  EXPECT_EQ(r.Hops[0].Hostname, "localhost");  // the reverse lookup named it
  EXPECT_TRUE(r.MajorRTTIncreases.empty());
}

TEST(Native, NamesAreResolvedOrReportedLikeTheTool) {
  auto out = nativeTrace(base::Context::Background(), "localhost", 5, base::Seconds(2));
  EXPECT_FALSE(out.Err) << out.Err.message();
  EXPECT_NE(out.Text.find("Tracing route to localhost [127.0.0.1]"), std::string::npos);
  // An empty label between two dots is not a valid host name, so the lookup fails whatever the
  // network offers.
  auto r = traceroute::Run(base::Context::Background(), "a..b", 5, base::Seconds(1));
  EXPECT_EQ(r.Raw, "Unable to resolve target system name a..b.");
  EXPECT_EQ(r.Error, "exit status 1");
  EXPECT_EQ(r.ErrorKind, "NAME_NOT_FOUND");  // what the lookup found, not the tool's words
  EXPECT_TRUE(r.Hops.empty());
}

// UDP sockets bound on the probe ports, so the probes arrive and nothing answers.
struct SilentPorts {
  // Empty after construction when no free run of ports was found, so tests assert on it before
  // tracing.
  std::vector<int> fds;
  int base = 0;
  // Tries up to 20 random bases until count consecutive ports are all bound. One port in use gives
  // up the whole run, because probes go to ports counted from base.
  explicit SilentPorts(int count) {
    std::mt19937 gen{std::random_device{}()};
    for (int attempt = 0; attempt < 20 && fds.empty(); ++attempt) {
      // The tests ask for at most 60 ports, so the highest is 60000 + 59 = 60059 and fits a port
      // number.
      base = std::uniform_int_distribution<int>(20000, 60000)(gen);
      for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(base + i));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
          close(fd);
          for (int f : fds) close(f);
          // Clearing keeps the loop going and stops the destructor from closing the same
          // descriptors again.
          fds.clear();
          break;
        }
        fds.push_back(fd);
      }
    }
  }
  ~SilentPorts() {
    for (int f : fds) close(f);
  }
};

TEST(Native, SilentPathEndsAfterOneSharedWait) {
  const int hops = 4;
  // Three probes for each of 4 hops take 12 ports. The sockets must stay open during the trace,
  // since the kernel answers a closed UDP port with "port unreachable" and the path would not be
  // silent.
  SilentPorts silent(hops * 3);
  ASSERT_FALSE(silent.fds.empty());
  auto start = base::MonoNow();
  auto out = nativeTrace(base::Context::Background(), "127.0.0.1", hops, base::Milliseconds(300),
                         silent.base);
  // The bound below is 4 * 3 * 300 / 2 = 1800 ms, six times the single shared wait of 300 ms,
  // which leaves room for a slow machine.
  auto took = base::MonoNow() - start;
  EXPECT_FALSE(out.Err);
  auto parsed = parseHops(out.Text);
  ASSERT_EQ(parsed.size(), static_cast<size_t>(hops)) << out.Text;
  for (const auto& h : parsed) {
    EXPECT_TRUE(h.TimedOut);
    EXPECT_EQ(h.Probes.size(), 3u);
    EXPECT_NE(h.Raw.find("Request timed out."), std::string::npos);
  }
  // Probes waited together: far below the 3.6 s that one wait per probe would take.
  EXPECT_LT(took, std::chrono::milliseconds(hops * 3 * 300 / 2));
}

TEST(Native, CancelEndsATraceWithTheContextError) {
  SilentPorts silent(20 * 3);
  ASSERT_FALSE(silent.fds.empty());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The lambda takes a copy of cancel because a structured binding cannot be captured by name
  // before C++20. The 100 ms delay lets the trace get into its 30 s wait first.
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c();
  });
  auto out = nativeTrace(ctx, "127.0.0.1", 20, base::Seconds(30), silent.base);
  // Joined before the checks, since destroying a thread that is still joinable ends the program.
  t.join();
  EXPECT_EQ(out.Err.message(), "context canceled");
  // A cancelled trace reports no hops, not even silent ones, and leaves out the closing line.
  EXPECT_TRUE(parseHops(out.Text).empty());
  EXPECT_EQ(out.Text.find("Trace complete."), std::string::npos);
}

}  // namespace
}  // namespace kestrovan::traceroute
