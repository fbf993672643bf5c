// Numbers written or read as text never depend on the process's locale.
// The programs adopt the user's locale (base::AdoptUserLocale), so this test
// switches the whole process to a decimal-comma locale and checks that every
// writer of numbers gives the very bytes it gives in the "C" locale, and
// that the readers still read decimal points: the report written and read
// back, the evidence document, the texts of the analysis and of the
// presentation, log lines and the window's style sheet.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/record.h"
#include "base/strings.h"
#include "base/time.h"
#include "consumer/consumer.h"
#include "diagnosis/diagnosis.h"
#include "evidence/evidence.h"
#include "localanalysis/contamination.h"
#include "model/model.h"
#include "shell/bridge.h"
#include "testutil/testutil.h"

namespace kestrovan {
namespace {

// German writes "0,5"; scripts/install-deps generates this locale.
constexpr const char* kCommaLocale = "de_DE.UTF-8";

class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, kCommaLocale) == nullptr) {
      GTEST_SKIP() << "the locale " << kCommaLocale
                   << " is missing (scripts/install-deps generates it)";
    }
    // Proof that the locale is live: the C library's own printf obeys it.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 0.5);
    ASSERT_STREQ(buf, "0,5");
    std::setlocale(LC_ALL, "C");
  }
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

  // What `make` gives in the "C" locale and in the decimal-comma one.
  static std::pair<std::string, std::string> InBoth(const std::function<std::string()>& make) {
    std::setlocale(LC_ALL, "C");
    std::string c = make();
    std::setlocale(LC_ALL, kCommaLocale);
    std::string comma = make();
    std::setlocale(LC_ALL, "C");
    return {c, comma};
  }

 private:
  std::string saved_;
};

struct Saved {
  std::string bytes;
  model::Report report;
};

Saved Load(const std::string& name) {
  Saved s;
  s.bytes = base::ReadFile(testutil::TestData(name)).value();
  s.report = model::DecodeSavedReport(s.bytes).value();
  return s;
}

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether `s` holds a decimal: "digit.digit".
bool HasDecimal(const std::string& s) {
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == '.' && Digit(s[i - 1]) && Digit(s[i + 1])) return true;
  }
  return false;
}

// The first place where `comma` has "digit,digit" and `c` "digit.digit".
std::string FirstCommaForPoint(const std::string& c, const std::string& comma) {
  for (size_t i = 1; i + 1 < c.size() && i + 1 < comma.size(); ++i) {
    if (c[i] == '.' && comma[i] == ',' && Digit(c[i - 1]) && Digit(c[i + 1])) {
      return comma.substr(i < 40 ? 0 : i - 40, 80);
    }
  }
  return "";
}

TEST_F(CommaLocale, NumbersAreWrittenAndReadWithADecimalPoint) {
  const Saved bufferbloat = Load("bufferbloat.json");
  const Saved healthy = Load("healthy.json");
  const Saved down = Load("internet-down.json");
  const base::Time at = base::Time::ParseRFC3339("2026-12-16T03:00:03.5+02:00").value();

  struct Case {
    std::string name;
    std::function<std::string()> make;
    // What the "C" locale's text must hold (the whole of it when `exact`).
    std::string want;
    bool exact = false;
  };
  std::vector<Case> cases = {
      {"Format's float verbs",
       [] {
         return base::Format("%.1f|%.2f|%.3f|%.0f|%9.1f|%-6.1f|%+.1f|%e|%.3g|%g|%v|%v|%.1f", 0.25,
                             3.14159, 2.5, 99.5, 12.25, 0.5, 1.5, 1234.5, 0.0001234, 1e-5, 0.1,
                             2.5e-7, int64_t{3});
       },
       "0.2|3.14|2.500|100|     12.2|0.5   |+1.5|1.234500e+03|0.000123|1e-05|0.1|2.5e-07|3.0",
       true},
      {"the window's style sheet",
       [] {
         return shell::WindowStyleSheet({8, 18, 32, 1});
       },
       "window { background-color: rgba(8, 18, 32, 1.000); }", true},
      {"durations read and written",
       [] {
         return base::DurationString(base::ParseDuration("1.5s").value()) + " " +
                base::DurationString(base::ParseDuration("2.25ms").value()) + " " +
                base::DurationString(base::ParseDuration("0.5h").value());
       },
       "1.5s 2.25ms 30m0s", true},
      {"a log line with float attributes",
       [at] {
         std::vector<base::LogAttr> attrs = {{"median_ms", 2.378}, {"mbps", 0.25}, {"n", 3}};
         return base::Logger::Line(at, "INFO", "gateway", attrs) + "\n" +
                base::Logger::TextLine(at, "INFO", "gateway", attrs);
       },
       "\"median_ms\":2.378,\"mbps\":0.25,\"n\":3}\n2026-12-16T03:00:03.5+02:00 INFO gateway "
       "median_ms=2.378 mbps=0.25 n=3",
       false},
      {"contamination texts",
       [at] {
         model::LocalTrafficSample sample;
         sample.StartedAt = at;
         sample.FinishedAt = at;
         sample.ReceiveMbps = 12.25;
         sample.TransmitMbps = 0.5;
         auto t = localanalysis::DefaultContaminationThresholds();
         auto before = localanalysis::ContaminationWith(sample, t);
         model::InterfaceCounterSnapshot start{"eth0", at, 0, 0, ""};
         model::InterfaceCounterSnapshot end{"eth0", at.Add(std::chrono::seconds(30)), 49060000,
                                             1000000, ""};
         auto after = localanalysis::AccountTraffic(start, end, 46100000, 900000, before, t);
         return base::Join(after.Evidence, "\n");
       },
       "Local PC receive 12.2 Mbps; transmit 0.5 Mbps before test.\nInterface received 49.06 MB; "
       "Kestrovan expected 46.10 MB; unattributed 2.96 MB.",
       false},
  };
  for (const Saved* s : {&bufferbloat, &healthy, &down}) {
    const std::string file = s == &bufferbloat ? "bufferbloat" : s == &healthy ? "healthy" : "down";
    cases.push_back({file + ": the report decoded and encoded again",
                     [s] { return model::EncodeReport(model::DecodeReport(s->bytes).value()); },
                     s->bytes, true});
    cases.push_back({file + ": the evidence document",
                     [s] { return evidence::Render(s->report, s->bytes); }, " ms", false});
    cases.push_back({file + ": the consumer presentation",
                     [s] { return base::json::Marshal(consumer::FromReport(s->report)); }, " ms",
                     false});
    cases.push_back({file + ": the diagnoses made again",
                     [s] { return base::json::Marshal(diagnosis::Evaluate(s->report)); },
                     "Gateway median 2.", false});
  }
  // Every text must carry decimals, or comparing the two would prove nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [in_c, in_comma] = InBoth(c.make);
    if (c.exact) {
      EXPECT_EQ(in_c, c.want);
    } else {
      EXPECT_NE(in_c.find(c.want), std::string::npos) << in_c.substr(0, 2000);
    }
    EXPECT_TRUE(HasDecimal(in_c)) << in_c.substr(0, 2000);
    EXPECT_EQ(FirstCommaForPoint(in_c, in_comma), "");
    EXPECT_TRUE(in_c == in_comma) << "the texts differ under " << kCommaLocale;
  }
}

}  // namespace
}  // namespace kestrovan
