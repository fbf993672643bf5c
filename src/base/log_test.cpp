/*
 * Checks the two line formats as exact strings through the static builders, with a fixed time, so
 * no file or clock is involved. The last test goes through a real file instead, with several
 * threads sharing one logger, and then looks for torn lines.
 */
#include "base/log.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "testutil/testutil.h"

namespace kestrovan::base {
namespace {

TEST(Log, LineKeepsKeyOrderAndTypes) {
  // Half a second prints as ".5", without trailing zeros, and offset 0 prints as Z.
  Time at = Time::FromUnix(1765774389, 500000000, 0);
  std::string line = Logger::Line(at, "INFO", "app_start",
                                  {{"version", "0.3.8-beta"},
                                   {"count", 3},
                                   {"ok", true},
                                   {"ms", 1.25},
                                   {"err", Error("x \"y\"")}});
  EXPECT_EQ(line, R"({"time":"2025-12-15T04:53:09.5Z","level":"INFO","msg":"app_start",)"
                  R"("version":"0.3.8-beta","count":3,"ok":true,"ms":1.25,"err":"x \"y\""})");
}

TEST(Log, TextLineQuotesOnlyWhatWouldNotReadBackAsOneWord) {
  // An offset of 7200 seconds shifts 04:53:09 UTC to 06:53:09 and prints as +02:00.
  Time at = Time::FromUnix(1765774389, 0, 7200);
  EXPECT_EQ(Logger::TextLine(at, "INFO", "app_start",
                             {{"version", "0.3.8-beta"},
                              {"devices", 3},
                              {"website", false},
                              {"error", "open x: no such file"},
                              {"path", ""}}),
            "2025-12-15T06:53:09+02:00 INFO app_start version=0.3.8-beta devices=3 "
            "website=false error=\"open x: no such file\" path=\"\"");
}

TEST(Log, ConcurrentWritersNeverInterleaveLines) {
  testutil::TempDir tmp;
  std::string path = tmp / "kestrovan.log";
  {
    // The logger lives in an inner scope so that its file is closed before it is read back.
    auto log = Logger::Open(path);
    ASSERT_TRUE(log.ok()) << log.error().message();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // The thread number is captured by value because the loop goes on changing t; the logger can
      // be shared by reference since the threads are joined before it is destroyed.
      threads.emplace_back([&log, t] {
        for (int i = 0; i < 200; ++i)
          log.value()->Info("tick", {{"thread", t}, {"pad", std::string(300, 'x')}});
      });
    }
    for (auto& th : threads) th.join();
  }
  std::string data = ReadFile(path).value();
  size_t lines = 0, pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string_view line(data.data() + pos, nl - pos);
    // Two mixed lines would most likely break an opening or closing brace, or the total of 4 x 200
    // = 800.
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    ++lines;
    pos = nl + 1;
  }
  EXPECT_EQ(lines, 800u);
}

}  // namespace
}  // namespace kestrovan::base
