/*
 * Checks the payload sizing, the upload pattern and whole transfers over loopback. The fixture
 * starts a probe server in the process for the transfers that should succeed, while the
 * misbehaving cases use a scripted server that sends faulty replies, so error texts and early
 * stops can be compared exactly. Pattern and size tests need no server.
 */
#include "probeclient/generator.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "probe/server.h"
#include "probeclient/generator_internal.h"
#include "testutil/http_server_linux.h"

namespace kestrovan::probeclient {
namespace {

using testutil::Reply;
using testutil::SeenRequest;
using testutil::TestServer;

// Starts a new probe server for each test and points target_ at it; the fixture owns the server,
// so it lives until the test is over.
class ProbeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    probe::Config c;
    c.Identity.ProbeID = "lo-1";
    c.Identity.Enabled = true;
    // Port 0 lets the system pick a free port, so the real one is read back from the server below.
    c.Listen = "127.0.0.1:0";
    c.Threads = 1;
    auto srv = probe::Server::Start(c);
    ASSERT_TRUE(srv.ok()) << srv.error().message();
    server_ = std::move(srv).value();
    target_.ID = "probe-lo";
    target_.TargetType = "CONTROLLED_PROBE";
    // The two trailing slashes are deliberate: transfers must strip them all before they append
    // their path.
    target_.BaseURL = "http://127.0.0.1:" + std::to_string(server_->port()) + "//";
  }
  Generator Gen() { return NewGenerator(New(), probemodel::Validation{}); }
  std::unique_ptr<probe::Server> server_;
  model::Target target_;
};

TEST(Pattern, SameIncompressibleSequenceEveryTime) {
  // Ten bytes through a buffer of eight come out as 8, then 2, then 0 at the end.
  patternReader r{10, 0, 0};
  char buf[8];
  ASSERT_EQ(r.Read(buf, sizeof buf), 8u);
  // Pins the start of the sequence, so a change to the seed or to any shift fails here.
  const unsigned char want[] = {0xae, 0xf4, 0x00, 0xcb, 0x8d, 0x3e, 0x8d, 0x43};
  EXPECT_EQ(std::memcmp(buf, want, 8), 0);
  EXPECT_EQ(r.Read(buf, sizeof buf), 2u);
  EXPECT_EQ(r.Read(buf, sizeof buf), 0u);
  EXPECT_EQ(r.sent, 10);
  EXPECT_EQ(r.remaining, 0);

  // However the body is asked for, the bytes are the same.
  std::string whole(1000, '\0'), pieces;
  patternReader a{1000, 0, 0}, b{1000, 0, 0};
  ASSERT_EQ(a.Read(whole.data(), whole.size()), 1000u);
  // The first six sizes add up to 94, so the last read asks for 1000 and gets the remaining 906.
  for (size_t step : {1, 3, 8, 13, 64, 5, 1000}) {
    std::string chunk(step, '\0');
    // Shrinks the chunk to what was really read before it is appended.
    chunk.resize(b.Read(chunk.data(), chunk.size()));
    pieces += chunk;
  }
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(b.sent, 1000);

  // A long body, whole and in odd chunks (stretches made side by side, and
  // tails one byte at a time): the stream of stepping once per byte.
  const size_t big = (3 << 20) + 5;
  std::string all(big, '\0'), parts;
  patternReader c{static_cast<int64_t>(big), 0, 0}, d{static_cast<int64_t>(big), 0, 0};
  ASSERT_EQ(c.Read(all.data(), all.size()), big);
  // Each full chunk of 700001 bytes is 42 blocks and a tail of 11873, so later reads start from a
  // state that a tail left behind. Only the last read comes up short, so the buffer does hold
  // 700001 bytes at each call.
  for (std::string chunk(700001, '\0'); parts.size() < big;) {
    chunk.resize(d.Read(chunk.data(), 700001));
    // Without this, a reader that ended early would keep the loop running for ever.
    ASSERT_FALSE(chunk.empty());
    parts += chunk;
  }
  EXPECT_EQ(parts, all);
  // A plain generator written out here on its own, so a mistake in the reader's jump between lanes
  // cannot hide in shared code.
  uint64_t x = 0x9e3779b97f4a7c15ULL;
  // Counting the differences gives one failure at most instead of one for each wrong byte.
  size_t differ = 0;
  for (size_t i = 0; i < big; ++i) {
    x ^= x << 7;
    x ^= x >> 9;
    x ^= x << 8;
    differ += static_cast<unsigned char>(all[i]) != (x & 0xff);
  }
  EXPECT_EQ(differ, 0u);
  // The state must agree as well as the bytes, or a later read would diverge.
  EXPECT_EQ(c.x, x);
}

TEST(Sizes, AdaptiveStepsAndTableChoices) {
  struct Case {
    double mbps;
    int64_t remaining;
    int64_t payload, capacity;
  };
  // Each row gives the estimate, the bytes remaining, and the sizes expected without and with the
  // adaptive minimum.
  Case cases[] = {
      {40, 48900000, 10000000, 10000000},  // two seconds at 40 Mbps is exactly 10 MB
      {45, 38900000, 25000000, 25000000},  // 11.25 MB rounds up to the next size
      {46, 13900000, 10000000, 10000000},  // 25 MB does not fit: the largest that does
      {8, 48900000, 5000000, 5000000},     // 2 MB rounds up to 5 MB
      {1, 48900000, 1000000, 5000000},     // an adaptive step is never below 5 MB
      {0, 3000000, 1000000, 0},            // no estimate: 1 MB; too little left for a step
      {0, 500000, 100000, 0},              // nothing fits: the smallest
      {500, 4900000, 1000000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SelectPayload(c.mbps, c.remaining), c.payload) << c.mbps << " " << c.remaining;
    EXPECT_EQ(SelectCapacityPayload(c.mbps, c.remaining), c.capacity)
        << c.mbps << " " << c.remaining;
    // Uploads follow the same rule as downloads.
    EXPECT_EQ(SelectUploadCapacityPayload(c.mbps, c.remaining), c.capacity);
  }
  // Rounding up, capping at the largest size, and an exact match that stays as it is.
  EXPECT_EQ(SelectPayloadExact(7000000), 10000000);
  EXPECT_EQ(SelectPayloadExact(60000000), 50000000);
  EXPECT_EQ(SelectPayloadExact(100000), 100000);
}

// Runs each budget in both directions and compares the sizes chosen. Of 8000000, calibration takes
// 1100000 and leaves 6900000, so one step of 5000000 fits and the 1900000 left are too few for
// another.
TEST_F(ProbeFixture, SeriesStaysWithinItsBudget) {
  struct Case {
    int64_t budget;
    std::vector<int64_t> sizes;
  };
  // Loopback is fast, so every estimate asks for more than fits.
  Case cases[] = {{50000, {}},
                  {3000000, {100000, 1000000}},
                  {8000000, {100000, 1000000, 5000000}},
                  {22000000, {100000, 1000000, 10000000, 10000000}}};
  for (const auto& dir : {"DOWNLOAD", "UPLOAD"}) {
    for (const auto& c : cases) {
      auto g = Gen();
      auto runs =
          g.RunSeries(base::Context::Background(), dir, target_, c.budget, base::Seconds(10));
      std::vector<int64_t> sizes;
      int64_t total = 0;
      for (const auto& r : runs) {
        sizes.push_back(r.IntendedBytes);
        total += r.BytesTransferred;
        EXPECT_TRUE(r.Valid) << dir << " " << r.Error;
        EXPECT_EQ(r.ConfiguredDataCapBytes, c.budget);
        EXPECT_EQ(r.Direction, dir);
        EXPECT_EQ(r.TargetID, "probe-lo");
      }
      // The size lists assume that loopback reaches a rate at which the budget, not the estimate,
      // limits each step.
      EXPECT_EQ(sizes, c.sizes) << dir << " budget " << c.budget;
      EXPECT_LE(total, c.budget);
      // Only the budgets that reach an adaptive step have a third run to look at.
      if (runs.size() >= 3) {
        EXPECT_EQ(runs[0].AdaptiveStepReason, "calibration_100k");
        EXPECT_EQ(runs[1].AdaptiveStepReason, "calibration_1m");
        // 1100000 is the sum of the two calibration transfers, 100000 and 1000000.
        EXPECT_EQ(runs[2].DataCapRemainingBefore, c.budget - 1100000);
        // The estimate in the reason varies from run to run, so only the text around it is
        // compared.
        EXPECT_EQ(runs[2].AdaptiveStepReason.rfind("estimated_", 0), 0u);
        EXPECT_NE(runs[2].AdaptiveStepReason.find("_mbps_target_2s_cap_remaining_" +
                                                  std::to_string(c.budget - 1100000)),
                  std::string::npos)
            << runs[2].AdaptiveStepReason;
        // Connections are kept alive across the series.
        EXPECT_TRUE(runs[2].ConnectionReused);
        EXPECT_FALSE(runs[2].NewConnection);
      }
    }
  }
}

TEST_F(ProbeFixture, TransfersAgainstARealProbe) {
  auto g = Gen();
  // 7000000 is not a served size and must be rounded up to 10000000, which also changes the name
  // in the URL.
  auto d = g.downloadSize(base::Context::Background(), target_, 7000000, base::Seconds(10));
  EXPECT_EQ(d.Error, "");
  EXPECT_EQ(d.IntendedBytes, 10000000);
  EXPECT_EQ(d.BytesTransferred, 10000000);
  // Cuts the two slashes that SetUp added, so the expected URL has just one before the path.
  EXPECT_EQ(d.URL, target_.BaseURL.substr(0, target_.BaseURL.size() - 2) + "/v1/download/10m");
  EXPECT_TRUE(d.Valid);
  EXPECT_GT(d.Mbps, 0);
  EXPECT_GT(d.CapacityDurationMS, 0);
  EXPECT_EQ(d.HTTPVersion, "HTTP/1.1");

  auto u = g.uploadSize(base::Context::Background(), target_, 3300000, base::Seconds(10));
  EXPECT_EQ(u.Error, "");
  EXPECT_TRUE(u.Valid);
  EXPECT_EQ(u.IntendedBytes, 3300000);  // uploads are not rounded to the table
  EXPECT_EQ(u.ActualBytesSent, 3300000);
  EXPECT_EQ(u.ServerConfirmedBytes, 3300000);
  EXPECT_GT(u.ClientWriteDurationMS, 0);
  // Holds by construction, as the capacity duration is the larger of the client's and the server's
  // figure.
  EXPECT_GE(u.CapacityDurationMS, u.ServerReceiveDurationMS);

  // The default of 1000000 does not fit into 500000, so the smallest size is taken.
  auto one = g.Download(base::Context::Background(), target_, 500000, base::Seconds(10));
  EXPECT_EQ(one.IntendedBytes, 100000);
  EXPECT_EQ(one.AdaptiveStepReason, "direct_bounded_request");
  EXPECT_EQ(one.ConfiguredDataCapBytes, 500000);
  auto up = g.Upload(base::Context::Background(), target_, 1234567, base::Seconds(10));
  EXPECT_EQ(up.BytesTransferred, 1234567);
  EXPECT_TRUE(up.Valid);
}

// A probe that misbehaves in the ways a broken deployment might.
TEST(Misbehaving, TruncatedDownloadsAndUnconfirmedUploads) {
  struct Case {
    const char* name;
    std::string reply;
    const char* direction;
    // A fragment that the run's error must contain, not the whole text.
    const char* error;
  };
  // As long as the smallest served size, so the request for 100000 is not rounded and each fault
  // comes from the reply alone.
  std::string body(100000, 'x');
  // Confirms 1000 bytes fewer than were sent, which must fail the upload although the status is
  // 200.
  std::string confirm = R"({"receivedBytes": 99000, "processingDurationMs": 3})";
  Case cases[] = {
      {"no content length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, "DOWNLOAD",
       "truncated download: expected 100000 bytes, received 100000"},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body.substr(0, 5000),
       "DOWNLOAD", ""},
      {"wrong content length",
       "HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n" + body.substr(0, 50000), "DOWNLOAD",
       "truncated download: expected 100000 bytes, received 50000"},
      {"error status", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", "DOWNLOAD",
       "503 Service Unavailable"},
      {"under-reported upload",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(confirm.size()) + "\r\n\r\n" +
           confirm,
       "UPLOAD", "upload byte mismatch: intended 100000, sent 100000, confirmed 99000"},
      // The mismatch overrides the decoding error: nothing was confirmed.
      {"upload reply not JSON", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "UPLOAD",
       "upload byte mismatch: intended 100000, sent 100000, confirmed 0"},
  };
  // Each case gets its own server and generator, so no connection carries over from the case
  // before.
  for (const auto& c : cases) {
    TestServer srv([&](const SeenRequest&) { return Reply{c.reply, true}; });
    model::Target t;
    t.ID = "bad";
    t.BaseURL = "http://127.0.0.1:" + std::to_string(srv.port());
    auto g = NewGenerator(New(), {});
    auto r = g.run(base::Context::Background(), c.direction, t, 100000, base::Seconds(5));
    EXPECT_FALSE(r.Valid) << c.name;
    EXPECT_NE(r.Error.find(c.error), std::string::npos) << c.name << ": " << r.Error;
  }
}

// Bodies longer than the payload asked for, some of them endless: the
// transfer stops at the requested size, quickly, and fails.
TEST(Misbehaving, BodiesLongerThanAskedAreCutOff) {
  // 65536 is 10000 in hexadecimal, the chunk size that the endless chunked case writes before each
  // block.
  const std::string block(65536, 'x');
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string repeat;
    const char* error;
  };
  Case cases[] = {
      {"endless chunked", ok + "Transfer-Encoding: chunked\r\n\r\n", "10000\r\n" + block + "\r\n",
       "more than the 100000 bytes asked for arrived"},
      {"huge content length", ok + "Content-Length: 1000000000000\r\n\r\n", block,
       "asked for 100000 bytes, Content-Length 1000000000000"},
      {"endless until close", ok + "Connection: close\r\n\r\n", block,
       "more than the 100000 bytes asked for arrived"},
      {"one byte more until close", ok + "Connection: close\r\n\r\n" + std::string(100001, 'x'), "",
       "more than the 100000 bytes asked for arrived"},
      {"one byte more declared", ok + "Content-Length: 100001\r\n\r\n" + std::string(100001, 'x'),
       "", "asked for 100000 bytes, Content-Length 100001"},
  };
  for (const auto& c : cases) {
    // Sends the opening bytes and then the case's repeat block, which is how a body without an end
    // is made.
    TestServer srv([&](const SeenRequest&) {
      Reply r{c.bytes, true};
      r.repeat = c.repeat;
      return r;
    });
    model::Target t;
    t.BaseURL = "http://127.0.0.1:" + std::to_string(srv.port());
    auto g = NewGenerator(New(), {});
    auto start = base::MonoNow();
    // The budget leaves room for many more transfers, so a single run shows that the failed
    // calibration ended the series.
    auto runs =
        g.RunSeries(base::Context::Background(), "DOWNLOAD", t, 50000000, base::Seconds(10));
    // Well below the transfer timeout of 10 seconds, so passing means the body was cut off and not
    // timed out.
    EXPECT_LT(base::MonoNow() - start, std::chrono::seconds(3)) << c.name;
    ASSERT_EQ(runs.size(), 1u) << c.name;
    EXPECT_FALSE(runs[0].Valid) << c.name;
    // The count is capped at the size asked for, even when the last chunk went past it.
    EXPECT_LE(runs[0].BytesTransferred, 100000) << c.name;
    EXPECT_NE(runs[0].Error.find("longer than requested"), std::string::npos) << c.name;
    EXPECT_NE(runs[0].Error.find(c.error), std::string::npos) << c.name << ": " << runs[0].Error;
  }
}

// A probe that answers an upload at once, before taking its body, even
// claiming all of it arrived: nothing was measured.
TEST(Misbehaving, ReplyBeforeTheUploadWasSent) {
  const int64_t n = 20000000;
  // Confirms exactly the bytes intended, so with status 200 the confirmed count gives no sign of
  // the fault; the early reply has to be noticed.
  std::string confirm = R"({"receivedBytes": 20000000, "processingDurationMs": 1})";
  // The redirect and the error status must give the same error as 200, since the early reply is
  // checked before the status.
  for (const char* status : {"200 OK", "302 Found", "413 Payload Too Large"}) {
    TestServer srv([&](const SeenRequest&) {
      return Reply{std::string("HTTP/1.1 ") + status +
                   "\r\nContent-Length: " + std::to_string(confirm.size()) + "\r\n\r\n" + confirm};
    });
    srv.AnswerBeforeBody(true);
    model::Target t;
    t.BaseURL = "http://127.0.0.1:" + std::to_string(srv.port());
    auto g = NewGenerator(New(), {});
    auto r = g.Upload(base::Context::Background(), t, n, base::Seconds(10));
    EXPECT_FALSE(r.Valid) << status;
    // The count is the one taken when the reply came, so it must fall short of the whole body.
    EXPECT_LT(r.BytesTransferred, n) << status;
    EXPECT_EQ(r.ActualBytesSent, r.BytesTransferred) << status;
    // How much was sent by then varies, so the text is matched before and after that number.
    EXPECT_NE(r.Error.find("server replied before the upload was sent: sent "), std::string::npos)
        << status << ": " << r.Error;
    EXPECT_NE(r.Error.find(" of 20000000 bytes"), std::string::npos) << status << ": " << r.Error;
  }
}

TEST(Misbehaving, FailedCalibrationEndsTheSeries) {
  TestServer srv([](const SeenRequest&) {
    return Reply{"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"};
  });
  model::Target t;
  t.BaseURL = "http://127.0.0.1:" + std::to_string(srv.port());
  auto g = NewGenerator(New(), {});
  auto runs = g.RunSeries(base::Context::Background(), "DOWNLOAD", t, 50000000, base::Seconds(5));
  // The budget would allow further transfers; only the failure of the first one stops them.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Error, "500 Internal Server Error");
  // Counted at the server, which also rules out a repeated request that the run list would not
  // show.
  EXPECT_EQ(srv.requests().size(), 1u);
}

TEST(Misbehaving, EndedContextStopsTheSeriesPromptly) {
  TestServer srv([](const SeenRequest&) {
    Reply r;
    // The server never answers, so only the context can end the transfer.
    r.stall_forever = true;
    return r;
  });
  model::Target t;
  t.BaseURL = "http://127.0.0.1:" + std::to_string(srv.port());
  auto g = NewGenerator(New(), {});
  // 200 ms on the outer context against 30 seconds for each transfer: the earlier deadline has to
  // win.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), base::Milliseconds(200));
  auto start = base::MonoNow();
  auto runs = g.RunSeries(ctx, "DOWNLOAD", t, 50000000, base::Seconds(30));
  EXPECT_LT(base::MonoNow() - start, std::chrono::seconds(5));
  // The first transfer starts before the deadline and is recorded as failed; no second one may
  // follow it.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].Valid);
  // The wording depends on the client, so the test asks only that some error is given.
  EXPECT_NE(runs[0].Error, "");
}

}  // namespace
}  // namespace kestrovan::probeclient
