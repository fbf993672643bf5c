/*
 * Pins the arithmetic and wording of the throughput statistics and the behaviour of the fallback
 * HTTP generator. Hand-built runs go through Calculate or straight into classify; both write into
 * the runs they are given, so the tables are walked by mutable reference. The generator tests
 * script a TestServer's raw replies, point a Target at it and inspect the returned run. Expected
 * strings are compared whole, so a change of wording in the package must be made here as well.
 */
#include "throughput/throughput.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/format.h"
#include "testutil/http_server_linux.h"
#include "throughput/throughput_internal.h"

namespace kestrovan::throughput {
namespace {

using testutil::Reply;
using testutil::SeenRequest;
using testutil::TestServer;

// Error, DurationMS and TransferDurationMS keep their defaults; a test that needs them sets them
// afterwards. A capacity_ms of 0 leaves classify to derive the figure from those durations.
model::ThroughputRun MakeRun(int64_t bytes, double mbps, double capacity_ms,
                             const char* reason = "", int64_t intended = 0, bool valid = true) {
  model::ThroughputRun r;
  r.BytesTransferred = bytes;
  r.Mbps = mbps;
  r.CapacityDurationMS = capacity_ms;
  r.AdaptiveStepReason = reason;
  r.IntendedBytes = intended;
  r.Valid = valid;
  return r;
}

TEST(Statistics, CapacityRunsMakeTheHeadline) {
  std::vector<model::ThroughputRun> runs = {
      MakeRun(100000, 8, 100, "calibration_100k"), MakeRun(1000000, 40, 200, "calibration_1m"),
      MakeRun(10000000, 80, 1000), MakeRun(25000000, 100, 2000)};
  auto s = Calculate(runs);
  EXPECT_EQ(s.Runs, 4);
  EXPECT_EQ(s.SuccessfulRuns, 4);
  EXPECT_EQ(s.TotalBytes, 36100000);
  EXPECT_EQ(s.CalibrationSamples, 2);
  // An even count takes the midpoint of the middle pair: (8 + 40) / 2 = 24 here, (80 + 100) / 2 =
  // 90 for the sustained median.
  EXPECT_EQ(s.CalibrationMedianMbps, 24);
  EXPECT_EQ(s.QualifyingSamples, 2);
  EXPECT_EQ(s.QualifyingBytes, 35000000);
  EXPECT_EQ(s.QualifyingDurationMS, 3000);
  EXPECT_EQ(s.SustainedMedianMbps, 90);
  EXPECT_EQ(s.SustainedMinMbps, 80);
  EXPECT_EQ(s.SustainedMaxMbps, 100);
  // Total bits over total time, not a mean of rates: 35,000,000 bytes are 280 Mbit, which over 3 s
  // is 93.33, above the plain mean of 90 because the faster run lasted longer.
  EXPECT_NEAR(s.SustainedWeightedMbps, 93.333333, 1e-5);
  EXPECT_EQ(s.PeakValidMbps, 100);
  EXPECT_EQ(s.MedianMbps, s.SustainedMedianMbps);
  EXPECT_EQ(s.MeanMbps, s.SustainedWeightedMbps);
  EXPECT_EQ(s.MinMbps, 80);
  EXPECT_EQ(s.MaxMbps, 100);
  EXPECT_EQ(runs[0].SampleClass, "CALIBRATION");
  EXPECT_EQ(runs[0].CapacityExclusionReason, "adaptive_calibration_only");
  EXPECT_FALSE(runs[0].CapacityEligible);
  EXPECT_EQ(runs[3].SampleClass, "CAPACITY_MEASUREMENT");
  EXPECT_TRUE(runs[3].CapacityEligible);

  // Classifying again changes nothing.
  auto before = runs;
  auto again = Calculate(runs);
  EXPECT_TRUE(runs == before);
  EXPECT_TRUE(again == s);
}

// With no runs the result must equal a default-constructed record, NotMeasured included. With
// calibration runs alone the headline and peak stay 0 rather than borrowing the calibration median
// of 24.
TEST(Statistics, EmptyAndCalibrationOnlyLeaveHeadlineAtZero) {
  std::vector<model::ThroughputRun> none;
  EXPECT_TRUE(Calculate(none) == model::ThroughputStats{});
  std::vector<model::ThroughputRun> cal = {MakeRun(100000, 8, 100, "calibration_100k"),
                                           MakeRun(1000000, 40, 200, "calibration_1m")};
  auto s = Calculate(cal);
  EXPECT_EQ(s.QualifyingSamples, 0);
  EXPECT_EQ(s.SustainedMedianMbps, 0);
  EXPECT_EQ(s.MedianMbps, 0);
  EXPECT_EQ(s.PeakValidMbps, 0);
  EXPECT_EQ(s.CalibrationMedianMbps, 24);
}

// NotMeasured groups the runs that did not qualify: calibration, unfinished, short, failed. Rates
// are rounded to one decimal, a group with several prints its lowest and highest, and two that
// round alike collapse to one figure, as 3.31 and 3.34 both give 3.3.
TEST(Statistics, ADirectionWithoutACapacitySampleSaysWhy) {
  // Moved data but ended with an error. In the cases below 746,987 of 5,000,000 bytes reads as
  // unfinished, while 6,000,000 of 5,000,000 reads as a failure.
  auto stopped = [](int64_t bytes, double mbps, const char* error, int64_t intended = 5000000) {
    auto r = MakeRun(bytes, mbps, 900, "estimated_3.28_mbps", intended, false);
    r.Error = error;
    return r;
  };
  auto failed = [](const char* error) {
    auto r = MakeRun(0, 0, 0, "", 5000000, false);
    r.Error = error;
    return r;
  };
  // The UTF-8 bytes of an en dash. Kept apart from the digits that follow because a hex escape
  // takes in every hex digit after it: in one literal, \x93 and 3.3 would be read as \x933.
  const std::string dash = "\xE2\x80\x93";
  const std::string lead = "no transfer ran long enough to measure capacity (";
  struct Case {
    const char* name;
    std::vector<model::ThroughputRun> runs;
    std::string want;
  } cases[] = {
      {"measured", {MakeRun(100000, 8, 100, "calibration_100k"), MakeRun(10000000, 80, 1000)}, ""},
      {"nothing ran", {}, ""},
      {"cut off by its phase after calibration",
       {MakeRun(100000, 2.36, 339, "calibration_100k"),
        MakeRun(1000000, 3.28, 2443, "calibration_1m"), stopped(746987, 2.76, kPhaseEndedError)},
       lead + "the calibration transfers read 2.4" + dash +
           "3.3 Mbps; the unfinished transfer read 2.8 Mbps)"},
      // An upload whose body was all written but whose answer came too late
      // is unfinished too; a transfer that moved nothing failed.
      {"stopped by their deadlines, one failed",
       {MakeRun(100000, 13.04, 60, "calibration_100k"),
        stopped(771603, 2.08, "context deadline exceeded", 1000000),
        stopped(1000000, 2.67, "context deadline exceeded", 1000000), failed("connection reset")},
       lead + "the calibration transfer read 13.0 Mbps; the unfinished transfers read 2.1" + dash +
           "2.7 Mbps; 1 failed)"},
      {"fast but short fixed requests",
       {MakeRun(2000000, 81.2, 197), MakeRun(2000000, 95.04, 168)},
       lead + "the short transfers read 81.2" + dash + "95.0 Mbps)"},
      {"equal after rounding",
       {MakeRun(100000, 3.31, 240, "calibration_100k"),
        MakeRun(1000000, 3.34, 2400, "calibration_1m")},
       lead + "the calibration transfers read 3.3 Mbps)"},
      {"every transfer failed",
       {failed("connection refused"), failed("timed out")},
       "every transfer failed (first error: connection refused)"},
      // More than asked is a misbehaving server, not a slow line.
      {"longer than requested",
       {stopped(6000000, 50, "download longer than requested", 5000000)},
       "every transfer failed (first error: download longer than requested)"},
  };
  for (auto& c : cases) {
    auto s = Calculate(c.runs);
    EXPECT_EQ(s.NotMeasured, c.want) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(s.QualifyingSamples, 0) << c.name;
      EXPECT_EQ(s.MedianMbps, 0) << c.name;  // the reason stands in for no figure
    }
  }
}

// With the standard criteria 5 MB counts even at 10 ms, 2 MB needs a full 1000 ms, and 900 kB
// stays a remainder even at 5 s. Calibration outranks size, so 50 MB over 5 s is still
// CALIBRATION. A zero third criterion swaps in the standard set: 2 MB in 10 ms is a remainder
// under {1, 1, 0} yet a capacity sample under {1, 1, 1}.
TEST(Classify, Table) {
  struct Case {
    const char* name;
    model::ThroughputRun run;
    model::ThroughputCriteria criteria;
    const char* cls;
    // CapacityDurationMS after the call: unchanged when it came in positive, otherwise filled from
    // the run's other durations.
    double capacity_after;
  };
  auto std_c = StandardCriteria();
  model::ThroughputRun err = MakeRun(5000000, 50, 1000);
  err.Error = "boom";
  model::ThroughputRun fallback_from_transfer =
      MakeRun(3000000, 20, 0, "public_temporary_fixed_request", 3000000);
  fallback_from_transfer.TransferDurationMS = 1500;
  model::ThroughputRun from_duration = MakeRun(2000000, 10, 0);
  // Last resort: with neither a capacity nor a transfer duration set, DurationMS supplies the
  // 1200.
  from_duration.DurationMS = 1200;
  Case cases[] = {
      {"5 MB adaptive always counts", MakeRun(5000000, 50, 10), std_c, "CAPACITY_MEASUREMENT", 10},
      {"2 MB counts when it took a second", MakeRun(2000000, 16, 1000), std_c,
       "CAPACITY_MEASUREMENT", 1000},
      {"2 MB under a second is a remainder", MakeRun(2000000, 16, 999), std_c, "CAP_REMAINDER",
       999},
      {"900 kB never counts", MakeRun(900000, 1, 5000), std_c, "CAP_REMAINDER", 5000},
      {"intended but not valid", MakeRun(10000000, 80, 1000, "", 10000000, false), std_c, "INVALID",
       1000},
      {"error", err, std_c, "INVALID", 1000},
      {"no bytes", MakeRun(0, 0, 100), std_c, "INVALID", 100},
      {"fallback 3 MB in 600 ms",
       MakeRun(3000000, 40, 600, "public_temporary_fixed_request", 3000000), std_c, "CAP_REMAINDER",
       600},
      {"fallback 3 MB in 1200 ms",
       MakeRun(3000000, 20, 1200, "public_temporary_fixed_request", 3000000), std_c,
       "CAPACITY_MEASUREMENT", 1200},
      {"capacity duration from transfer duration", fallback_from_transfer, std_c,
       "CAPACITY_MEASUREMENT", 1500},
      {"capacity duration from duration", from_duration, std_c, "CAPACITY_MEASUREMENT", 1200},
      {"hard minimum 0 means standard criteria",
       MakeRun(2000000, 16, 10),
       {1, 1, 0},
       "CAP_REMAINDER",
       10},
      {"custom criteria apply", MakeRun(2000000, 16, 10), {1, 1, 1}, "CAPACITY_MEASUREMENT", 10},
      {"calibration whatever its size", MakeRun(50000000, 90, 5000, "calibration_1m"), std_c,
       "CALIBRATION", 5000},
  };
  for (auto& c : cases) {
    classify(c.run, c.criteria);
    EXPECT_EQ(c.run.SampleClass, c.cls) << c.name;
    EXPECT_EQ(c.run.CapacityDurationMS, c.capacity_after) << c.name;
  }
}

TEST(HTTPGenerator, DownloadReadsOnlyWhatWasAsked) {
  TestServer srv([](const SeenRequest&) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + std::string(300000, 'x')};
  });
  model::Target t;
  t.ID = "public";
  t.DownloadURL = srv.URL("/big");
  HTTPGenerator g;
  auto r = g.Download(base::Context::Background(), t, 100000, base::Seconds(5));
  EXPECT_EQ(r.Error, "");
  EXPECT_TRUE(r.Valid);
  EXPECT_EQ(r.Direction, "DOWNLOAD");
  EXPECT_EQ(r.TargetID, "public");
  EXPECT_EQ(r.BytesTransferred, 100000);
  EXPECT_EQ(r.ActualBytesSent, 100000);
  EXPECT_EQ(r.IntendedBytes, 100000);
  EXPECT_EQ(r.ConfiguredDataCapBytes, 100000);
  EXPECT_EQ(r.AdaptiveStepReason, "public_temporary_fixed_request");
  EXPECT_TRUE(r.SingleStream);
  EXPECT_EQ(r.StatusCode, 200);
  EXPECT_EQ(r.HTTPVersion, "HTTP/1.1");
  EXPECT_TRUE(r.NewConnection);
  EXPECT_GT(r.Mbps, 0);
  EXPECT_GT(r.DurationMS, 0);
}

// Bodies other than the size asked for fail the run; none is read past it,
// and an endless one ends at once.
// A fallback download reads what it asked for and no more, however the
// body is framed; one shorter than asked is no capacity sample.
TEST(HTTPGenerator, DownloadsOfTheWrongLength) {
  // 65,536 bytes is 10000 in hex, the chunk size the endless chunked case announces; changing one
  // without the other breaks the framing.
  const std::string block(65536, 'x');
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string repeat;
    // Status problems win over length: the 302 moved 5 bytes of 100,000 yet reports the redirect,
    // not a truncation, and the 503 reads its full 100,000 yet stays failed.
    const char* error;
    int64_t transferred;
  };
  Case cases[] = {
      {"endless chunked", ok + "Transfer-Encoding: chunked\r\n\r\n", "10000\r\n" + block + "\r\n",
       "", 100000},
      {"huge content length", ok + "Content-Length: 1000000000000\r\n\r\n", block, "", 100000},
      {"endless until close", ok + "Connection: close\r\n\r\n", block, "", 100000},
      {"larger declared", ok + "Content-Length: 300000\r\n\r\n" + std::string(300000, 'x'), "", "",
       100000},
      {"short error page", ok + "Content-Length: 213\r\n\r\n" + std::string(213, 'e'), "",
       "truncated download: expected 100000 bytes, received 213", 213},
      {"redirect", "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 5\r\n\r\nmoved", "",
       "302 Found: redirects are not followed (Location: /x)", 5},
      {"error status wins", "HTTP/1.1 503 Busy\r\nConnection: close\r\n\r\n", block, "503 Busy",
       100000},
  };
  // Shared by all cases, so a download abandoned in the middle of an endless body must leave the
  // client usable for the next target.
  HTTPGenerator g;
  for (const auto& c : cases) {
    TestServer srv([&](const SeenRequest&) {
      Reply r{c.bytes, true};
      r.repeat = c.repeat;
      return r;
    });
    model::Target t;
    t.DownloadURL = srv.URL("/down");
    auto start = base::MonoNow();
    auto r = g.Download(base::Context::Background(), t, 100000, base::Seconds(10));
    // Well below the 10 s timeout passed in, so a generator that kept reading an endless body
    // until its deadline would fail here even with the right byte count.
    EXPECT_LT(base::MonoNow() - start, std::chrono::seconds(3)) << c.name;
    EXPECT_EQ(r.Valid, std::string(c.error).empty()) << c.name;
    EXPECT_EQ(r.Error, c.error) << c.name;
    EXPECT_EQ(r.BytesTransferred, c.transferred) << c.name;
  }
}

// A target that answers an upload before taking its body moved only what
// reached it before the reply: never a capacity sample.
TEST(HTTPGenerator, UploadsAnsweredBeforeTheBodyWasSent) {
  // The upload must still be under way when the reply arrives. A body small enough to fit in the
  // socket buffers could be counted as sent in full, and the check against m would fail.
  const int64_t m = 20000000;
  HTTPGenerator g;
  // The status makes no difference: a 200 fails just as a 413 does, and the error names the early
  // reply, not the code.
  for (const char* status : {"200 OK", "302 Found", "413 Payload Too Large"}) {
    TestServer srv([&](const SeenRequest&) {
      return Reply{std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 2\r\n\r\nok"};
    });
    srv.AnswerBeforeBody(true);
    model::Target t;
    t.UploadURL = srv.URL("/up");
    auto r = g.Upload(base::Context::Background(), t, m, base::Seconds(10));
    EXPECT_FALSE(r.Valid) << status;
    EXPECT_LT(r.BytesTransferred, m) << status;
    EXPECT_EQ(r.ActualBytesSent, r.BytesTransferred) << status;
    // The amount sent can vary from run to run, so the expected text is built from the run's own
    // count.
    EXPECT_EQ(r.Error,
              base::Format("server replied before the upload was sent: sent %d of %d bytes",
                           r.BytesTransferred, m))
        << status;
  }
}

TEST(HTTPGenerator, UploadSendsZerosAndCountsThem) {
  TestServer srv([](const SeenRequest&) { return Reply{"HTTP/1.1 204 No Content\r\n\r\n"}; });
  model::Target t;
  t.UploadURL = srv.URL("/up");
  HTTPGenerator g;
  auto r = g.Upload(base::Context::Background(), t, 250000, base::Seconds(5));
  EXPECT_EQ(r.Error, "");
  EXPECT_TRUE(r.Valid);
  EXPECT_EQ(r.BytesTransferred, 250000);
  // ASSERT, because the lines below index the first request; exactly one also rules out a silent
  // resend.
  ASSERT_EQ(srv.requests().size(), 1u);
  EXPECT_EQ(srv.requests()[0].method, "POST");
  EXPECT_EQ(srv.requests()[0].body_bytes, 250000);
  EXPECT_NE(srv.requests()[0].head.find("application/octet-stream"), std::string::npos);
  EXPECT_EQ(r.ClientWriteDurationMS, r.TransferDurationMS);
}

TEST(HTTPGenerator, Failures) {
  HTTPGenerator g;
  model::Target none;
  auto missing = g.Upload(base::Context::Background(), none, 1000, base::Seconds(1));
  EXPECT_EQ(missing.Error, "target has no UPLOAD URL");
  EXPECT_FALSE(missing.Valid);
  EXPECT_EQ(g.Download(base::Context::Background(), none, 1000, base::Seconds(1)).Error,
            "target has no DOWNLOAD URL");

  TestServer srv([](const SeenRequest&) {
    return Reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope"};
  });
  model::Target t;
  t.DownloadURL = srv.URL("/missing");
  auto nf = g.Download(base::Context::Background(), t, 1000, base::Seconds(5));
  EXPECT_EQ(nf.Error, "404 Not Found");
  EXPECT_EQ(nf.StatusCode, 404);
  EXPECT_FALSE(nf.Valid);
}

TEST(Calculate, AbsurdByteCountsSaturate) {
  // A hand-edited report may hold anything; the total must not wrap.
  std::vector<model::ThroughputRun> runs(3);
  // Half the maximum, three times: two add up to one below the maximum and the third would
  // overflow, which for signed integers is undefined behaviour, so the sum has to clamp.
  for (auto& r : runs) r.BytesTransferred = std::numeric_limits<int64_t>::max() / 2;
  EXPECT_EQ(Calculate(runs).TotalBytes, std::numeric_limits<int64_t>::max());
  // On the negative side two halves reach the minimum exactly and the third would pass it.
  for (auto& r : runs) r.BytesTransferred = std::numeric_limits<int64_t>::min() / 2;
  EXPECT_EQ(Calculate(runs).TotalBytes, std::numeric_limits<int64_t>::min());
}

}  // namespace
}  // namespace kestrovan::throughput
