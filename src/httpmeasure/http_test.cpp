/*
 * Runs the timing and plain-fetch functions against scripted loopback servers, and against a real
 * TLS server started as a child process. The checks fall into two groups: which fields of a
 * measurement are filled on each way out of MeasureHTTP, and which of several competing limits
 * ended an exchange. Time bounds are chosen to lie between two such limits, so changing a timeout
 * here can make a check meaningless without making it fail. The last test resolves redirect
 * addresses without any network.
 */
#include "httpmeasure/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "httpclient/httpclient.h"
#include "testutil/http_server_linux.h"
#include "testutil/testutil.h"

namespace kestrovan::httpmeasure {
namespace {

using testutil::Reply;
using testutil::SeenRequest;
using testutil::TestServer;

// Builds a raw response whose length is taken from the body, so the client knows where it ends
// without the connection closing. Ok("gone", 404) declares 4 bytes. The reason phrase is "X" for
// any status.
std::string Ok(const std::string& body, int status = 200) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(MeasureHTTP, PlainExchangeOnAnAddress) {
  TestServer srv([](const SeenRequest&) { return Reply{Ok(std::string(5000, 'x'))}; });
  auto m = MeasureHTTP(base::Context::Background(), srv.URL("/index"), base::Seconds(3));
  EXPECT_EQ(m.Error, "");
  EXPECT_EQ(m.URL, srv.URL("/index"));
  EXPECT_EQ(m.StatusCode, 200);
  EXPECT_EQ(m.Protocol, "HTTP/1.1");
  EXPECT_EQ(m.BytesRead, 5000);
  EXPECT_EQ(m.Hostname, "127.0.0.1");
  EXPECT_EQ(m.DNSMeasurementContext, "APPLICATION_LOOKUP");
  EXPECT_EQ(m.DNSCacheStatus, "not_applicable_ip_target");  // never becomes "likely cached"
  // Zero is within the 0.1 ms that otherwise turns the cache status into "likely cached", but that
  // step applies only while the status is still the unknown one.
  EXPECT_EQ(m.DNSMS, 0);
  EXPECT_EQ(m.TLSHandshakeMS, 0);  // plain HTTP
  EXPECT_GT(m.TCPConnectMS, 0);
  EXPECT_GT(m.TTFBMS, 0);
  EXPECT_GE(m.TotalMS, m.TTFBMS);
  EXPECT_FALSE(m.StartedAt.IsZero());
}

TEST(MeasureHTTP, ErrorStatusIsACompletedExchange) {
  TestServer srv([](const SeenRequest&) { return Reply{Ok("gone", 404)}; });
  auto m = MeasureHTTP(base::Context::Background(), srv.URL("/"), base::Seconds(3));
  // Error describes a failed exchange, not an unwelcome status: a 404 that was read to its end
  // leaves it empty.
  EXPECT_EQ(m.Error, "");
  EXPECT_EQ(m.StatusCode, 404);
  EXPECT_EQ(m.BytesRead, 4);
}

TEST(MeasureHTTP, RedirectToAnotherHostTimesTheLastConnection) {
  TestServer final_srv([](const SeenRequest&) { return Reply{Ok("done")}; });
  // Using the name instead of the address makes the second hop do a real lookup, and the other
  // server's port makes it open a new connection.
  std::string target = "http://localhost:" + std::to_string(final_srv.port()) + "/final";
  // The first hop answers slowly, so a first byte counted from the start of
  // the whole measurement must include that delay.
  TestServer first([&](const SeenRequest&) {
    Reply r{"HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n"};
    r.stall_ms = 150;
    return r;
  });
  auto m = MeasureHTTP(base::Context::Background(), first.URL("/start"), base::Seconds(3));
  EXPECT_EQ(m.Error, "");
  EXPECT_EQ(m.StatusCode, 200);
  EXPECT_EQ(m.BytesRead, 4);
  EXPECT_EQ(first.requests().size(), 1u);
  ASSERT_EQ(final_srv.requests().size(), 1u);
  EXPECT_EQ(final_srv.requests()[0].target, "/final");
  // The first byte is that of the final response, but it is counted from the start of the
  // measurement, so the 150 ms spent on the first hop are part of it.
  EXPECT_GE(m.TTFBMS, 150);
  EXPECT_GT(m.DNSMS, 0);               // the second hop looked up "localhost"
  EXPECT_EQ(m.Hostname, "127.0.0.1");  // the address as given
}

TEST(MeasureHTTP, RedirectLoopStopsAfterTen) {
  TestServer srv([](const SeenRequest& r) {
    // The relative target grows with each hop: "/a" leads to "/nexta", then to "/nextnexta". No
    // address repeats, so only the count of hops can stop the chain.
    return Reply{"HTTP/1.1 301 Moved\r\nLocation: next" + r.target.substr(1) +
                 "\r\nContent-Length: 0\r\n\r\n"};
  });
  auto m = MeasureHTTP(base::Context::Background(), srv.URL("/a"), base::Seconds(3));
  EXPECT_NE(m.Error.find("stopped after 10 redirects"), std::string::npos) << m.Error;
  // Hops are numbered from 0, and the redirect received on hop 9 makes hop + 1 equal to 10, which
  // ends the chain before an eleventh request.
  EXPECT_EQ(srv.requests().size(), 10u);
  // The status is stored only for a final response, so the 301 replies leave it at zero.
  EXPECT_EQ(m.StatusCode, 0);
}

TEST(MeasureHTTP, RedirectOutOfHttpIsRefusedByName) {
  TestServer srv([](const SeenRequest&) {
    return Reply{"HTTP/1.1 302 Found\r\nLocation: FILE:///etc/passwd\r\nContent-Length: 0\r\n\r\n"};
  });
  auto m = MeasureHTTP(base::Context::Background(), srv.URL("/a"), base::Seconds(3));
  EXPECT_EQ(m.Error, "Get \"" + srv.URL("/a") +
                         "\": redirect to \"FILE:///etc/passwd\" refused: unsupported protocol "
                         "scheme \"file\"");
  EXPECT_EQ(m.ErrorKind, "INVALID_INPUT");
}

TEST(MeasureHTTP, FailuresKeepWhatWasMeasured) {
  // A port nothing listens on.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // The address is left with port 0, so the kernel picks a free port and getsockname reads it
  // back. Since listen is never called, connections to it are refused.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
  auto refused = MeasureHTTP(base::Context::Background(), closed, base::Seconds(3));
  // Closed only after the measurement: while the socket is bound, no other process can take the
  // port and start answering on it.
  close(s);
  EXPECT_NE(refused.Error.find("refused"), std::string::npos) << refused.Error;
  EXPECT_EQ(refused.ErrorKind, "REFUSED");
  EXPECT_GT(refused.TotalMS, 0);
  EXPECT_EQ(refused.StatusCode, 0);

  auto bad = MeasureHTTP(base::Context::Background(), "not a url", base::Seconds(3));
  EXPECT_NE(bad.Error, "");
  EXPECT_EQ(bad.ErrorKind, "INVALID_INPUT");
  // Parsing fails before the host name, the lookup context or the total is set, so all three keep
  // their initial values.
  EXPECT_EQ(bad.TotalMS, 0);
  EXPECT_EQ(bad.Hostname, "");
  EXPECT_EQ(bad.DNSMeasurementContext, "");

  TestServer stall([](const SeenRequest&) {
    Reply r;
    r.stall_forever = true;
    return r;
  });
  auto slow = MeasureHTTP(base::Context::Background(), stall.URL("/"), base::Milliseconds(300));
  EXPECT_NE(slow.Error.find("timeout"), std::string::npos) << slow.Error;
  // The client's own limit of 300 ms fires before the context that MeasureHTTP derives at 400 ms.
  // If that order were reversed, the kind would be DEADLINE.
  EXPECT_EQ(slow.ErrorKind, "TIMED_OUT");
  EXPECT_GE(slow.TotalMS, 290);
  EXPECT_LT(slow.TotalMS, 3000);
}

// A body that never ends is read only up to the limit, quickly, and the
// timings taken before that stand.
TEST(MeasureHTTP, EndlessBodiesStopAtTheLimit) {
  // 65536 is 10000 in hexadecimal, the chunk size written in the chunked case below. The two must
  // change together, or the chunks become malformed.
  const std::string block(65536, 'x');
  struct Case {
    const char* name;
    std::string head;
    std::string repeat;
  };
  Case cases[] = {
      {"endless chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       "10000\r\n" + block + "\r\n"},
      {"huge content length", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n", block},
      {"until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", block},
  };
  for (const auto& c : cases) {
    TestServer srv([&](const SeenRequest&) {
      Reply r{c.head};
      r.repeat = c.repeat;
      return r;
    });
    auto start = base::MonoNow();
    auto m = MeasureHTTP(base::Context::Background(), srv.URL("/"), base::Seconds(20));
    // Eight seconds is well under the 20 second timeout, so ending in time shows that the size
    // limit stopped the read.
    EXPECT_LT(base::MonoNow() - start, std::chrono::seconds(8)) << c.name;
    EXPECT_NE(m.Error.find("16 MiB"), std::string::npos) << c.name << ": " << m.Error;
    // Exactly 16,777,216: when a piece would pass the limit, the count is set to the limit and not
    // to what had arrived.
    EXPECT_EQ(m.BytesRead, 16 << 20) << c.name;
    EXPECT_EQ(m.StatusCode, 200) << c.name;
    EXPECT_GT(m.TTFBMS, 0) << c.name;
    EXPECT_GT(m.TCPConnectMS, 0) << c.name;
    EXPECT_GE(m.TotalMS, m.TTFBMS) << c.name;
  }
}

TEST(MeasureHTTP, CancelledContextEndsTheRequest) {
  TestServer stall([](const SeenRequest&) {
    Reply r;
    r.stall_forever = true;
    return r;
  });
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), base::Milliseconds(100));
  auto m = MeasureHTTP(ctx, stall.URL("/"), base::Seconds(30));
  EXPECT_NE(m.Error, "");
  // The caller's 100 ms deadline also binds the context derived inside MeasureHTTP, and it passes
  // long before the 30 second timeout. The kind therefore differs from the TIMED_OUT of a slow
  // server.
  EXPECT_EQ(m.ErrorKind, "DEADLINE") << m.Error;
  EXPECT_LT(m.TotalMS, 5000);
}

// A real TLS server: openssl's own test server with a certificate made for
// 127.0.0.1 and trusted through the client's CA setting.
TEST(MeasureHTTP, HTTPSHandshakeIsTimedAndVerified) {
  testutil::TempDir tmp;
  std::string cert = tmp / "cert.pem", key = tmp / "key.pem";
  std::string gen =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  // Deriving the port from the process id keeps test processes running side by side apart, within
  // 20000 to 39999. A process id of 41234 gives port 21234.
  int port = 20000 + getpid() % 20000;
  pid_t pid = fork();
  if (pid == 0) {
    execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept",
           std::to_string(port).c_str(), "-cert", cert.c_str(), "-key", key.c_str(),
           static_cast<char*>(nullptr));
    // Reached only if openssl could not be started. _exit leaves the child at once, without
    // running the exit handlers it inherited from the test process.
    _exit(127);
  }
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  // Until it listens, attempts are refused quickly.
  model::HTTPMeasurement m;
  // Each try overwrites m, and any outcome other than a refusal ends the wait. What remains is the
  // first exchange that reached the server, and it is checked further down.
  testutil::WaitFor([&] {
    httpclient::SetDefaultCAFile(cert);
    m = MeasureHTTP(base::Context::Background(), url, base::Seconds(3));
    return m.Error.find("refused") == std::string::npos;
  });
  // Trust anchors are read once per bundle and again when the bundle
  // changes: one without the server's certificate, then with it.
  std::string bundle = tmp / "bundle.pem";
  std::string other =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=other -keyout " +
      std::string(tmp / "other.key") + " -out " + bundle + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(other.c_str()), 0);
  httpclient::SetDefaultCAFile(bundle);
  auto before = MeasureHTTP(base::Context::Background(), url, base::Seconds(3));
  // The content changes while the path stays the same, so trust that was remembered by path alone
  // would make the next measurement fail.
  std::filesystem::copy_file(cert, bundle, std::filesystem::copy_options::overwrite_existing);
  auto after = MeasureHTTP(base::Context::Background(), url, base::Seconds(3));
  httpclient::SetDefaultCAFile(cert);
  auto again = MeasureHTTP(base::Context::Background(), url, base::Seconds(3));
  httpclient::SetDefaultCAFile("");
  auto untrusted = MeasureHTTP(base::Context::Background(), url, base::Seconds(3));
  // The rejected certificate can still be identified, by the same
  // fingerprint that openssl computes for the file.
  auto presented =
      httpclient::ReadPeerCertificate(base::Context::Background(), url, base::Seconds(3));
  // The server is stopped and reaped before the remaining assertions, because a failed ASSERT
  // returns from the test and would leave the child running.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::string fingerprint;
  if (FILE* f = popen(("openssl x509 -noout -fingerprint -sha256 -in " + cert).c_str(), "r")) {
    char line[256] = {0};
    if (fgets(line, sizeof line, f)) fingerprint = line;
    pclose(f);
  }
  std::string hex;
  // Reduces openssl's output to the form the client reports: the text after "=", without colons
  // and in lower case, so "AB:0C" becomes "ab0c". If openssl gave no output, hex stays empty and
  // the comparison below fails.
  for (char c : fingerprint.substr(fingerprint.find('=') + 1)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
  }
  ASSERT_TRUE(presented.ok()) << presented.error().message();
  EXPECT_EQ(presented->SHA256, hex);
  EXPECT_EQ(presented->Names, std::vector<std::string>{"127.0.0.1"});
  EXPECT_THAT(presented->Subject, ::testing::HasSubstr("127.0.0.1"));
  EXPECT_THAT(untrusted.Error, ::testing::HasSubstr("tls: "));
  EXPECT_EQ(untrusted.ErrorKind, "TLS");

  EXPECT_THAT(before.Error, ::testing::HasSubstr("tls: "));
  EXPECT_EQ(before.ErrorKind, "TLS");
  EXPECT_EQ(after.Error, "");
  EXPECT_EQ(after.ErrorKind, "");
  EXPECT_EQ(again.Error, "");
  EXPECT_EQ(m.Error, "");
  EXPECT_EQ(m.StatusCode, 200);
  EXPECT_GT(m.TLSHandshakeMS, 0);
  EXPECT_GT(m.BytesRead, 0);
  EXPECT_NE(untrusted.Error, "");  // verification is never switched off
  EXPECT_EQ(untrusted.StatusCode, 0);
}

TEST(FetchPlain, TakesTheAnswerAsItComes) {
  TestServer srv([](const SeenRequest& r) {
    if (r.target == "/moved") {
      return Reply{
          "HTTP/1.1 302 Found\r\nLocation: http://portal.invalid/login\r\n"
          "Content-Length: 0\r\n\r\n"};
    }
    if (r.target == "/big") {
      Reply big{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"};
      // Sixteen of these 4096-byte pieces fill the 65,536-byte limit, and the server goes on for
      // three seconds. Returning within two means that the read was cut off and did not run to its
      // end.
      big.repeat = std::string(4096, 'x');
      big.repeat_ms = 3000;
      return big;
    }
    return Reply{"HTTP/1.1 204 No Content\r\n\r\n"};
  });
  auto a = FetchPlain(base::Context::Background(), srv.URL("/generate_204"), base::Seconds(3));
  EXPECT_TRUE(a.Received);
  EXPECT_EQ(a.StatusCode, 204);
  EXPECT_EQ(a.Body, "");
  EXPECT_EQ(a.Error, "");

  // A redirect is not followed: where it points is the answer.
  a = FetchPlain(base::Context::Background(), srv.URL("/moved"), base::Seconds(3));
  EXPECT_EQ(a.StatusCode, 302);
  EXPECT_EQ(a.Location, "http://portal.invalid/login");
  EXPECT_EQ(srv.requests().size(), 2u);

  // A body that goes on is kept up to the limit, and the read stops.
  auto start = base::MonoNow();
  a = FetchPlain(base::Context::Background(), srv.URL("/big"), base::Seconds(10));
  EXPECT_LT(base::MonoNow() - start, std::chrono::seconds(2));
  EXPECT_EQ(a.StatusCode, 200);
  EXPECT_EQ(a.ContentType, "text/html");
  EXPECT_EQ(a.Body.size(), kPlainBodyLimit);
  EXPECT_TRUE(a.BodyCut);

  // Nobody there.
  a = FetchPlain(base::Context::Background(), "http://127.0.0.1:1/", base::Seconds(2));
  EXPECT_FALSE(a.Received);
  EXPECT_NE(a.Error, "");
}

TEST(ResolveReference, Forms) {
  struct Case {
    const char* base;
    const char* loc;
    const char* want;
  };
  // A bare "z" replaces the last path segment, so "/x/y?q" yields "/x/z" and the old query is
  // gone. "?p=1" keeps the whole path and replaces only the query. "//b.test" takes over just the
  // scheme, and "/z" keeps the host together with its port 81.
  Case cases[] = {
      {"http://a.test/x/y?q", "https://b.test/z", "https://b.test/z"},
      {"http://a.test/x/y?q", "//b.test/z", "http://b.test/z"},
      {"http://a.test:81/x/y?q", "/z", "http://a.test:81/z"},
      {"http://a.test/x/y?q", "z", "http://a.test/x/z"},
      {"http://a.test", "z", "http://a.test/z"},
      {"http://a.test/x/y", "?p=1", "http://a.test/x/y?p=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveReference(c.base, c.loc), c.want) << c.loc;
}

}  // namespace
}  // namespace kestrovan::httpmeasure
