/*
 * Drives the HTTP client over loopback and compares two views of each exchange: what the client
 * reports in its Response, callbacks and Error, and what the scripted server counted or saw. A
 * handler lambda picks the raw reply by request target, so a single server can play several
 * faults. Default clients draw on a process-wide connection pool, which is why connection counts
 * are taken from the test's own server or compared with a count read just before. An Error tests
 * true when the request failed, so ASSERT_FALSE around Do or Get demands success. The last two
 * tests feed text straight to the parsing functions and open no socket.
 */
#include "httpclient/httpclient.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "base/url.h"
#include "testutil/env_linux.h"
#include "testutil/http_server_linux.h"

namespace kestrovan::httpclient {
namespace {

using testutil::Reply;
using testutil::SeenRequest;
using testutil::TestServer;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(HttpClientTest, StreamsBodyAndReportsResponse) {
  TestServer srv([](const SeenRequest&) {
    return Reply{testutil::Response(200, "OK", std::string(100000, 'x'), "X-Probe: 7\r\n")};
  });
  Client c;
  Request req;
  req.URL = srv.URL("/data");
  int64_t seen = 0;
  int chunks = 0;
  bool headers_first = false;
  req.OnHeaders = [&](const Response& r) {
    // The count of body bytes is still zero only if no piece was delivered earlier, so this one
    // flag proves the order of the callbacks as well as the parsed status and length.
    headers_first = (seen == 0 && r.StatusCode == 200 && r.ContentLength == 100000);
    return true;
  };
  req.OnBody = [&](std::string_view chunk) {
    seen += static_cast<int64_t>(chunk.size());
    ++chunks;
    return true;
  };
  Response resp;
  ASSERT_FALSE(c.Do(base::Context::Background(), req, &resp));
  EXPECT_TRUE(headers_first);
  EXPECT_TRUE(resp.Received);
  EXPECT_EQ(resp.StatusCode, 200);
  EXPECT_EQ(resp.Status, "200 OK");
  EXPECT_EQ(resp.Proto, "HTTP/1.1");
  // The server sent "X-Probe"; asking in lower case shows that header lookup ignores case, as HTTP
  // field names require.
  EXPECT_EQ(resp.Get("x-probe"), "7");
  EXPECT_EQ(seen, 100000);
  EXPECT_EQ(resp.BodyBytes, 100000);
  EXPECT_GT(chunks, 1) << "the body should arrive in pieces, not as one buffer";
  EXPECT_EQ(resp.RemoteAddress, "127.0.0.1:" + std::to_string(srv.port()));
  EXPECT_GE(resp.Timing.Total, resp.Timing.FirstByte);
  EXPECT_EQ(resp.Timing.NewConnections, 1);
  ASSERT_EQ(srv.requests().size(), 1u);
  EXPECT_TRUE(Has(srv.requests()[0].head, "User-Agent: kestrovan"));
}

TEST(HttpClientTest, KeepsConnectionsAliveAcrossRequestsAndClients) {
  // The reply carries its length and leaves the connection open, which is what lets later requests
  // use it again.
  TestServer srv([](const SeenRequest&) { return Reply{testutil::Response(200, "OK", "{}")}; });
  Client a;
  Client b;  // shares the process-wide pool with a
  // A private pool starts empty, so this client cannot pick up the connection that a and b leave
  // idle.
  Client own(Options{.SharedPool = false});
  Response r;
  ASSERT_FALSE(a.Do(base::Context::Background(), {.URL = srv.URL("/1")}, &r));
  EXPECT_EQ(r.Timing.NewConnections, 1);
  EXPECT_FALSE(r.Timing.Reused());
  ASSERT_FALSE(a.Do(base::Context::Background(), {.URL = srv.URL("/2")}, &r));
  EXPECT_TRUE(r.Timing.Reused());
  ASSERT_FALSE(b.Do(base::Context::Background(), {.URL = srv.URL("/3")}, &r));
  EXPECT_TRUE(r.Timing.Reused());
  // Requests /1, /2 and /3 travelled on one connection, although b is a different client from a.
  // The request from own then adds the second.
  EXPECT_EQ(srv.connections(), 1);
  ASSERT_FALSE(own.Do(base::Context::Background(), {.URL = srv.URL("/4")}, &r));
  EXPECT_FALSE(r.Timing.Reused());
  EXPECT_EQ(srv.connections(), 2);
}

TEST(HttpClientTest, UploadsStreamedBodyWithoutExpectContinue) {
  TestServer srv([](const SeenRequest& req) {
    return Reply{testutil::Response(200, "OK", std::to_string(req.body_bytes))};
  });
  Client c;
  // The size is large enough that a client which buffered the whole body would show it in the
  // largest buffer requested below.
  const int64_t n = 3'000'000;
  int64_t produced = 0;
  size_t largest = 0;
  Request req;
  req.Method = "POST";
  req.URL = srv.URL("/upload");
  req.Headers = {{"Content-Type", "application/octet-stream"}};
  req.BodyLength = n;
  // Fills whatever buffer it is offered and never signals an end. The total can therefore match n
  // only if the client shortens its last call to the bytes still owed under BodyLength.
  req.BodySource = [&](char* buf, size_t len) -> int64_t {
    largest = std::max(largest, len);
    std::memset(buf, 'u', len);
    produced += static_cast<int64_t>(len);
    return static_cast<int64_t>(len);
  };
  std::string body;
  req.OnBody = [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  Response resp;
  ASSERT_FALSE(c.Do(base::Context::Background(), req, &resp));
  // The server answers with the number of body bytes it received, so this compares the far end's
  // count with the length declared here.
  EXPECT_EQ(body, std::to_string(n));
  EXPECT_EQ(produced, n);
  EXPECT_EQ(resp.SentBodyBytes, n);
  // No single call asked for all 3,000,000 bytes, so the body was streamed in parts and not
  // collected first.
  EXPECT_LT(largest, static_cast<size_t>(n));
  ASSERT_TRUE(resp.Timing.RequestWritten.has_value());
  EXPECT_LE(*resp.Timing.RequestWritten, resp.Timing.Total);
  auto head = srv.requests().at(0).head;
  EXPECT_TRUE(Has(head, "POST /upload HTTP/1.1"));
  EXPECT_TRUE(Has(head, "Content-Length: 3000000"));
  EXPECT_TRUE(Has(head, "Content-Type: application/octet-stream"));
  // For an upload of this size libcurl by default sends "Expect: 100-continue" and pauses for the
  // server's go-ahead. The header must stay absent, or servers that ignore it would cost a delay
  // on each upload.
  EXPECT_FALSE(Has(head, "Expect:"));
}

TEST(HttpClientTest, StoppingAtHeadersIsNotAnError) {
  TestServer srv([](const SeenRequest&) {
    return Reply{testutil::Response(404, "Not Found", std::string(50000, 'n'))};
  });
  Client c;
  Request req;
  req.URL = srv.URL("/x");
  bool body_called = false;
  // Returning false for the 404 ends the exchange before the body. That is the caller's choice, so
  // Do reports no error and sets Stopped instead.
  req.OnHeaders = [](const Response& r) { return r.StatusCode == 200; };
  req.OnBody = [&](std::string_view) {
    body_called = true;
    return true;
  };
  Response resp;
  EXPECT_FALSE(c.Do(base::Context::Background(), req, &resp));
  EXPECT_TRUE(resp.Stopped);
  EXPECT_EQ(resp.StatusCode, 404);
  EXPECT_EQ(resp.Status, "404 Not Found");
  EXPECT_FALSE(body_called);

  std::string body;
  // The same rule applies to Get's size limit: of 50,000 bytes the first 100 are kept, the rest is
  // given up, and the cut shows in Stopped and not as an error.
  ASSERT_FALSE(c.Get(base::Context::Background(), srv.URL("/y"), &resp, &body, 100));
  EXPECT_EQ(body.size(), 100u);
  EXPECT_TRUE(resp.Stopped);
}

// Texts are for people; what failed is the error's kind, whatever words
// the address holds.
TEST(HttpClientTest, TransportErrorsHaveStableTextsAndKinds) {
  // A port that was just free: nothing listens there.
  int closed_port;
  {
    TestServer tmp([](const SeenRequest&) { return Reply{}; });
    closed_port = tmp.port();
  }
  TestServer srv([](const SeenRequest& req) {
    // Never answers, so this case ends only through the 300 ms timeout given in its table row.
    if (req.target == "/stall") return Reply{"", false, 0, true};
    // Declares 1000 bytes, sends 500 and closes, which gives the two numbers in the expected "500
    // of 1000" text.
    if (req.target == "/short") {
      return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 's'), true};
    }
    // Matching by prefix lets the variant with a query string fail in the same way. Its query
    // holds "tls", "refused" and "timeout", words that would mislead any code that guessed the
    // kind from the message.
    if (req.target.rfind("/nothing", 0) == 0) return Reply{"", true};
    if (req.target == "/long-line") {
      // One header line of 1,048,576 bytes and more, well past the 100 KiB allowed for a single
      // line.
      return Reply{
          testutil::Response(200, "OK", "", "X-Long: " + std::string(1 << 20, 'l') + "\r\n")};
    }
    if (req.target == "/huge-headers") {
      std::string h;
      // Each line is only about 1,013 bytes, far below the limit for one line, but 400 of them
      // make some 405,000 bytes against the 262,144 allowed for all headers. Only the limit on the
      // total can trip here.
      for (int i = 0; i < 400; ++i)
        h += "X-Fill-" + std::to_string(i) + ": " + std::string(1000, 'h') + "\r\n";
      return Reply{testutil::Response(200, "OK", "", h)};
    }
    return Reply{testutil::Response(200, "OK", "")};
  });
  using K = base::ErrorKind;
  struct Case {
    std::string url;
    base::Duration timeout;
    std::string want;
    K kind;
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port);
  Case cases[] = {
      {refused + "/", {}, "connect: connection refused", K::kRefused},
      {refused + "/tls/timeout", {}, "connect: connection refused", K::kRefused},
      {"http://kestrovan-test.invalid/",
       {},
       "lookup kestrovan-test.invalid: no such host",
       K::kNameNotFound},
      {srv.URL("/stall"), base::Milliseconds(300), "timeout: no complete response within 300ms",
       K::kTimedOut},
      {srv.URL("/short"), {}, "unexpected EOF: body ended after 500 of 1000 bytes", K::kIO},
      {srv.URL("/nothing"), {}, "server closed the connection without a response", K::kIO},
      {srv.URL("/nothing?tls=refused&timeout=1"),
       {},
       "server closed the connection without a response",
       K::kIO},
      {srv.URL("/huge-headers"), {}, "response headers exceed 256 KiB", K::kIO},
      {srv.URL("/long-line"), {}, "a response header line exceeds 100 KiB", K::kIO},
      {"ftp://127.0.0.1/", {}, "unsupported protocol scheme \"ftp\"", K::kInvalidInput},
  };
  for (const auto& tc : cases) {
    // The timeout is an option of the client and not of the request, so each row needs a client of
    // its own.
    Client c(Options{.Timeout = tc.timeout});
    Response resp;
    base::Error err = c.Do(base::Context::Background(), {.URL = tc.url}, &resp);
    ASSERT_TRUE(err) << tc.url;
    // Texts have the form method, address, reason. The address appears exactly as the caller gave
    // it, so the table holds only the reason.
    EXPECT_EQ(err.message(), "GET " + tc.url + ": " + tc.want);
    EXPECT_EQ(err.kind(), tc.kind) << tc.url;
    // Only an address curl cannot use is a URL the user may correct.
    EXPECT_EQ(err.Is(base::ErrInvalidURL()), tc.kind == K::kInvalidInput) << tc.url;
  }
}

TEST(HttpClientTest, BodyCutOffKeepsWhatArrived) {
  TestServer srv([](const SeenRequest&) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 's'), true};
  });
  Client c;
  Response resp;
  // The request fails, yet the response keeps what was learned before the break: the status, the
  // 1000 bytes declared and the 500 that came. Callers may read these fields after an error.
  ASSERT_TRUE(c.Do(base::Context::Background(), {.URL = srv.URL("/")}, &resp));
  EXPECT_TRUE(resp.Received);
  EXPECT_EQ(resp.StatusCode, 200);
  EXPECT_EQ(resp.ContentLength, 1000);
  EXPECT_EQ(resp.BodyBytes, 500);
}

TEST(HttpClientTest, ContextEndsRequestWithItsOwnError) {
  TestServer srv([](const SeenRequest&) { return Reply{"", false, 0, true}; });
  // Sixty seconds is far beyond the 100 ms used below, so the client's own timeout cannot be what
  // ends these requests.
  Client c(Options{.Timeout = base::Seconds(60)});
  // Cancelled mid-request.
  {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    // The init-capture gives the thread its own cancel function; before C++20 a structured binding
    // could not be captured by name. The sleep lets the request reach the stalled server before it
    // is cancelled.
    std::thread t([cancel = cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cancel();
    });
    Response resp;
    base::Error err = c.Do(ctx, {.URL = srv.URL("/")}, &resp);
    // Joined before the first ASSERT, because a failed ASSERT returns from the test and destroying
    // a joinable thread terminates the process.
    t.join();
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Is(base::Canceled()));
    EXPECT_EQ(err.kind(), base::ErrorKind::kCancelled);
    EXPECT_EQ(err.message(), "GET " + srv.URL("/") + ": context canceled");
  }
  // A deadline that passes.
  {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), base::Milliseconds(100));
    Response resp;
    base::Error err = c.Do(ctx, {.URL = srv.URL("/")}, &resp);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Is(base::DeadlineExceeded()));
    // A deadline set by the caller's context has a kind of its own, distinct from the kTimedOut
    // that the client's Timeout option produces.
    EXPECT_EQ(err.kind(), base::ErrorKind::kDeadline);
    cancel();
  }
  // Already ended: nothing is sent.
  {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    cancel();
    // Earlier blocks already reached this server, so the check compares with the count at this
    // point and not with zero.
    size_t before = srv.requests().size();
    Response resp;
    EXPECT_TRUE(c.Do(ctx, {.URL = srv.URL("/")}, &resp).Is(base::Canceled()));
    EXPECT_EQ(srv.requests().size(), before);
  }
}

TEST(HttpClientTest, RedirectsOnlyWhenEnabledAndAtMostTen) {
  TestServer srv([&](const SeenRequest& req) {
    if (req.target == "/final") return Reply{testutil::Response(200, "OK", "done")};
    if (req.target == "/to-file") {
      return Reply{testutil::Response(302, "Found", "", "Location: file:///etc/passwd\r\n")};
    }
    if (req.target.rfind("/loop", 0) == 0) {
      // Skips the five characters of "/loop" to read the hop number: "/loop0" gives 0 and is sent
      // on to "/loop1", so the chain never ends by itself.
      int n = std::atoi(req.target.c_str() + 5);
      return Reply{
          testutil::Response(302, "Found", "", "Location: /loop" + std::to_string(n + 1) + "\r\n")};
    }
    return Reply{testutil::Response(302, "Found", "", "Location: /final\r\n")};
  });
  Response resp;
  std::string body;
  Client plain;
  ASSERT_FALSE(plain.Get(base::Context::Background(), srv.URL("/start"), &resp, &body, 100));
  // Without FollowRedirects the redirect is itself the result, and it counts as a success.
  EXPECT_EQ(resp.StatusCode, 302);

  Client follow(Options{.FollowRedirects = true});
  ASSERT_FALSE(follow.Get(base::Context::Background(), srv.URL("/start"), &resp, &body, 100));
  EXPECT_EQ(resp.StatusCode, 200);
  EXPECT_EQ(body, "done");
  EXPECT_FALSE(resp.Get("Location").has_value()) << "headers of the redirect must be dropped";

  // A chain without end must fail. Handing back the last 302 as a success would hide that no final
  // answer was found.
  base::Error err = follow.Get(base::Context::Background(), srv.URL("/loop0"), &resp, &body, 100);
  ASSERT_TRUE(err);
  EXPECT_TRUE(Has(err.message(), "stopped after 10 redirects"));

  err = follow.Get(base::Context::Background(), srv.URL("/to-file"), &resp, &body, 100);
  ASSERT_TRUE(err);
  // The message names the address that was requested and also the refused target, and the kind is
  // invalid input because the scheme, not the network, is at fault.
  EXPECT_EQ(err.message(), "GET " + srv.URL("/to-file") +
                               ": redirect to \"file:///etc/passwd\" refused: unsupported "
                               "protocol scheme \"file\"");
  EXPECT_EQ(err.kind(), base::ErrorKind::kInvalidInput);
}

TEST(HttpClientTest, ManyThreadsShareOneClient) {
  TestServer srv(
      [](const SeenRequest& req) { return Reply{testutil::Response(200, "OK", req.target)}; });
  Client c;
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop changes it while threads run. The rest can be
    // references, since the threads are joined before those objects go out of scope.
    ts.emplace_back([&, i] {
      for (int j = 0; j < 10; ++j) {
        std::string path = "/" + std::to_string(i) + "-" + std::to_string(j);
        Response r;
        std::string body;
        // The server echoes the request target and every path is unique, so a response handed to
        // the wrong thread shows up as a mismatch and is not counted.
        if (!c.Get(base::Context::Background(), srv.URL(path), &r, &body, 1000) && body == path)
          ++ok;
      }
    });
  }
  for (auto& t : ts) t.join();
  // Eight threads with ten requests each.
  EXPECT_EQ(ok.load(), 80);
  // Each thread has one request in flight at a time, so eight connections are enough if idle ones
  // are taken up again.
  EXPECT_LE(srv.connections(), 8) << "idle connections should be reused";
}

// Takes only text that is known to parse, as the result is dereferenced without a check.
base::ipaddr::Address IP(const char* text) {
  return *base::ipaddr::Parse(text);
}

TEST(HttpClientTest, OnlyAddressOpensNoOtherConnection) {
  TestServer srv([](const SeenRequest&) { return Reply{testutil::Response(200, "OK", "desc")}; });
  struct Case {
    const char* only;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", true},
      {"::ffff:127.0.0.1", true},
      {"127.0.0.2", false},
      {"::1", false},
  };
  for (const auto& c : cases) {
    int before = srv.connections();
    Client client(Options{.OnlyAddress = IP(c.only)});
    Response resp;
    std::string body;
    base::Error err = client.Get(base::Context::Background(), srv.URL("/d"), &resp, &body, 100);
    if (c.allowed) {
      EXPECT_FALSE(err) << c.only << ": " << err.message();
      EXPECT_EQ(body, "desc") << c.only;
      continue;
    }
    ASSERT_TRUE(err) << c.only;
    EXPECT_TRUE(err.Is(ErrAddressNotAllowed())) << c.only;
    EXPECT_EQ(err.kind(), base::ErrorKind::kNotPermitted) << c.only;
    EXPECT_EQ(err.message(), "GET " + srv.URL("/d") +
                                 ": connection to 127.0.0.1 not opened: not the address this "
                                 "request may connect to");
    // The server saw no new connection, so the address was checked before connecting and not
    // afterwards.
    EXPECT_EQ(srv.connections(), before) << c.only;
  }

  // A connection kept alive for another request is not taken, nor is one
  // left behind: every request opens and checks its own.
  Client plain;
  Client only(Options{.OnlyAddress = IP("127.0.0.1")});
  Response resp;
  int before = srv.connections();
  ASSERT_FALSE(plain.Do(base::Context::Background(), {.URL = srv.URL("/1")}, &resp));
  ASSERT_FALSE(only.Do(base::Context::Background(), {.URL = srv.URL("/2")}, &resp));
  EXPECT_EQ(resp.Timing.NewConnections, 1);
  ASSERT_FALSE(only.Do(base::Context::Background(), {.URL = srv.URL("/3")}, &resp));
  EXPECT_EQ(resp.Timing.NewConnections, 1);
  // One connection came from plain and one from each of the two requests made by only, which makes
  // three.
  EXPECT_EQ(srv.connections(), before + 3);
}

TEST(HttpClientTest, MaxBodyBytesBoundsTheBody) {
  TestServer srv([](const SeenRequest& req) {
    // Exactly at the limit: 1000 bytes with a limit of 1000 must pass. The next reply is one byte
    // longer and must fail.
    if (req.target == "/exact") return Reply{testutil::Response(200, "OK", std::string(1000, 'e'))};
    if (req.target == "/declared") {
      return Reply{testutil::Response(200, "OK", std::string(1001, 'd'))};
    }
    // No length: the body runs until the server gives up.
    Reply r{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"};
    // Pieces of 300 bytes do not add up to 1000: three make 900 and the fourth reaches 1200, so
    // the limit falls inside a piece.
    r.repeat = std::string(300, 'u');
    r.repeat_ms = 3000;
    return r;
  });
  Client c(Options{.MaxBodyBytes = 1000});
  Response resp;
  int64_t delivered = 0;
  Request req;
  req.OnBody = [&](std::string_view chunk) {
    delivered += static_cast<int64_t>(chunk.size());
    return true;
  };
  req.URL = srv.URL("/exact");
  ASSERT_FALSE(c.Do(base::Context::Background(), req, &resp));
  EXPECT_EQ(delivered, 1000);
  for (const char* path : {"/declared", "/endless"}) {
    // The request and its callback are used again for each path, so the counter they share must
    // start afresh.
    delivered = 0;
    req.URL = srv.URL(path);
    auto start = base::MonoNow();
    base::Error err = c.Do(base::Context::Background(), req, &resp);
    ASSERT_TRUE(err) << path;
    EXPECT_TRUE(err.Is(ErrBodyTooLarge())) << path;
    EXPECT_EQ(err.message(), "GET " + req.URL + ": response body exceeds 1000 bytes");
    // Whatever the client had read by then, the callback was never handed more than the limit.
    EXPECT_LE(delivered, 1000) << path;
    // The server keeps sending for three seconds, so finishing within two means that the client
    // broke off.
    EXPECT_LT(base::MonoNow() - start, std::chrono::seconds(2)) << path << " was read to its end";
  }
}

TEST(HttpClientTest, ConnectTimeoutIsItsOwnLimit) {
  testutil::UnansweredListener peer;
  // The two limits lie far apart so that the elapsed time tells which one fired: about 300 ms for
  // connecting, five seconds for the whole request. The message must also name the connect limit.
  Client c(Options{.Timeout = base::Seconds(5), .ConnectTimeout = base::Milliseconds(300)});
  Response resp;
  auto start = base::MonoNow();
  base::Error err = c.Do(base::Context::Background(), {.URL = peer.URL("/")}, &resp);
  ASSERT_TRUE(err);
  EXPECT_LT(base::MonoNow() - start, std::chrono::seconds(2));
  EXPECT_EQ(err.message(), "GET " + peer.URL("/") + ": timeout: no connection within 300ms");
  EXPECT_EQ(err.kind(), base::ErrorKind::kTimedOut);
}

using testutil::ScopedEnv;

TEST(HttpClientTest, NoProxyIgnoresTheEnvironmentsProxy) {
  int closed_port;
  {
    TestServer tmp([](const SeenRequest&) { return Reply{}; });
    closed_port = tmp.port();
  }
  TestServer srv([](const SeenRequest&) { return Reply{testutil::Response(200, "OK", "")}; });
  // The proxy address is a port where nothing listens. A request sent through it fails and a
  // direct one succeeds, so the outcome alone shows which way was taken.
  std::string proxy = "http://127.0.0.1:" + std::to_string(closed_port);
  ScopedEnv http("http_proxy", proxy.c_str()), no("no_proxy", nullptr), upper("NO_PROXY", nullptr);
  Response resp;
  base::Error via = Client().Do(base::Context::Background(), {.URL = srv.URL("/")}, &resp);
  ASSERT_TRUE(via) << "the environment's proxy was not used, so this shows nothing";
  EXPECT_FALSE(Client(Options{.NoProxy = true})
                   .Do(base::Context::Background(), {.URL = srv.URL("/")}, &resp));
  EXPECT_EQ(resp.StatusCode, 200);
}

// A status line without a reason phrase gets the standard one (the table
// the probe server writes its status lines from).
TEST(HttpClientTest, StatusLineWithoutPhraseGetsTheStandardOne) {
  // A phrase is filled in only where the server sent none: 413 gains the standard text, while "Too
  // Big" is kept as sent. 599 has no standard phrase, so the bare number remains, without a
  // trailing space.
  struct Case {
    const char* line;
    const char* status;
  } cases[] = {
      {"HTTP/1.1 413\r\n", "413 Payload Too Large"},
      {"HTTP/2 431\r\n", "431 Request Header Fields Too Large"},
      {"HTTP/1.1 599\r\n", "599"},
      {"HTTP/1.1 413 Too Big\r\n", "413 Too Big"},
  };
  for (const auto& tc : cases) {
    Response r;
    EXPECT_EQ(ApplyHeaderLine(tc.line, &r), HeaderLine::kStatus);
    CompleteHeaders(&r);
    EXPECT_EQ(r.Status, tc.status) << tc.line;
  }
}

TEST(ParseAltNames, KeepsNamesAndAddressesInOrder) {
  // The input has the form in which OpenSSL prints a certificate's alternative names. Only DNS and
  // IP Address entries are kept, without their prefixes; the email, the URI and the empty DNS
  // entry are dropped. The space after a comma is optional.
  EXPECT_EQ(ParseAltNames("DNS:portal.guest.invalid, IP Address:192.0.2.1, email:a@b.test, "
                          "DNS:*.guest.invalid,DNS: , URI:http://x"),
            (std::vector<std::string>{"portal.guest.invalid", "192.0.2.1", "*.guest.invalid"}));
  EXPECT_TRUE(ParseAltNames("").empty());
  EXPECT_TRUE(ParseAltNames(",,,").empty());
}

}  // namespace
}  // namespace kestrovan::httpclient
