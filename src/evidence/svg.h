// The evidence document's pictures, drawn as inline SVG: latency over time
// by load phase, the rate of each transfer, and the path with its latency
// jumps. Each takes plain numbers; a value that is not finite, negative or
// beyond any real measurement is left out, so every coordinate written is
// a finite number. Labels are escaped.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kestrovan::evidence::svg {

// One load phase's replies: (seconds since the chart's start, reply time in
// ms), and the seconds at which a reply never came.
struct Series {
  std::string label;
  std::vector<std::pair<double, double>> points;
  std::vector<double> lost;
};

// Reply time over time, one coloured series per phase in the order given
// (idle, download, upload), with the span of each phase shaded.
std::string LatencyOverTime(const std::vector<Series>& series);

enum class BarKind { kCounted, kCalibration, kNotCounted, kFailed };

// One transfer: its rate and how the statistics treated it.
struct Bar {
  std::string label;  // under the bar: the transfer's size
  double mbps = 0;
  BarKind kind = BarKind::kCounted;
};

// The rate of each transfer of one direction in order, with the direction's
// sustained median as a dashed line (left out when it is not positive).
// Without a transfer that moved data there is nothing to draw, and the
// picture says so.
std::string TransferRates(const std::vector<Bar>& bars, double sustained_mbps);

// One traceroute line (or a run of silent ones): its median reply time when
// it answered.
struct Hop {
  std::string number;  // "3", or "4–20" for a run
  std::string name;
  bool answered = false;
  double median_ms = 0;
  std::string jump;  // "+210.0 ms" when a recorded jump ends here
};

// The path top to bottom, each hop's median as a bar; hops where a jump
// ends are drawn in red with the jump beside them.
std::string Path(const std::vector<Hop>& hops);

}  // namespace kestrovan::evidence::svg
