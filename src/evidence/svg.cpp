/*
 * Draws the evidence document's pictures as strings of SVG: reply times over time, the rate of
 * each transfer, and the hops of a path. Each picture drops values it cannot plot, falls back to a
 * short message when nothing is left to draw, and otherwise sets up a frame and an axis that map
 * values to coordinates. Elements are then appended in painting order, since later ones cover
 * earlier ones. The results are embedded without further escaping, so the texts are escaped here,
 * while colours and extra attributes must be the program's own constants.
 */
#include "evidence/svg.h"

#include <algorithm>
#include <cmath>

#include "evidence/html.h"
#include "evidence/text.h"

namespace kestrovan::evidence::svg {
namespace {

// Far beyond any reply time, rate or test length; larger values would only
// be a hand-edited report's, and keeping below it keeps every sum finite.
constexpr double kLimit = 1e12;

constexpr const char* kAxis = "#555";
constexpr const char* kGrid = "#e2e2e2";
// Indexed by the position of a series modulo 4, so spans, curves and legend agree on the colour as
// long as they walk the same list.
constexpr const char* kPhaseColours[] = {"#2f6fb0", "#d98a1c", "#c0392b", "#6b4fa0"};
constexpr const char* kRed = "#c0392b";
constexpr const char* kDashed = " stroke-width=\"1.5\" stroke-dasharray=\"6 4\"";
// A white outline under text that may cross a line.
constexpr const char* kHalo = " stroke=\"#fff\" stroke-width=\"3\" paint-order=\"stroke\"";

bool Plottable(double v) {
  return std::isfinite(v) && v >= -kLimit && v <= kLimit;
}

// For values measured from a zero baseline: a negative one would give a bar of negative height.
bool PlottableAmount(double v) {
  return Plottable(v) && v >= 0;
}

// A coordinate or length in the picture's units.
std::string N(double v) {
  return text::Fixed(v, 1);
}

// An axis with round steps (1, 2 or 5 times a power of ten) covering lo..hi.
struct Axis {
  double lo = 0, hi = 1, step = 1;
  int ticks = 1;  // intervals

  // The argument want is a target for the number of intervals, not a promise. For 0 to 43 with
  // want 6 the raw step is about 7.17, which rounds up to 10, so the axis runs from 0 to 50 in 5
  // intervals.
  Axis(double min, double max, int want) {
    // A span too small for the magnitude would give steps below the
    // precision of the values, and lo == hi.
    double least = std::max({1e-3, std::fabs(min) * 1e-6, std::fabs(max) * 1e-6});
    // Written as a negated comparison so that it also holds when the difference is not a number.
    // It makes the span positive, which the logarithm below and the division in Map both need. A
    // single moment, or reply times that are all 0, thus still give an axis.
    if (!(max - min >= least)) max = min + least;
    double raw = (max - min) / want;
    // Splits the raw step into a power of ten and a factor from 1 up to 10, which is then raised
    // to the next of 1, 2, 5 or 10.
    double power = std::pow(10, std::floor(std::log10(raw)));
    double f = raw / power;
    step = (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * power;
    // Both ends move outwards to multiples of the step, so the smallest and largest values lie
    // within the axis.
    lo = std::floor(min / step) * step;
    hi = std::ceil(max / step) * step;
    // Rounds because the quotient can fall slightly beside a whole number. The clamp bounds the
    // loops that draw one line and label for each interval.
    ticks = std::clamp(static_cast<int>(std::lround((hi - lo) / step)), 1, 4 * want);
  }
  double Map(double v, double from, double to) const {
    // The target range may run backwards. Passing bottom before top makes larger values rise, as y
    // grows downwards in SVG: on an axis of 0 to 50, the value 25 between 284 and 44 lands at 164.
    return from + (v - lo) / (hi - lo) * (to - from);
  }
  std::string Label(double v) const {
    // Uses as many decimals as the step needs to keep neighbouring labels apart: none from 1
    // upwards, one for 0.2, two for 0.05, at most six.
    int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
    return text::Fixed(v, std::min(decimals, 6));
  }
};

struct Frame {
  // Width and height size the whole picture; the other four are the edges of the plot area inside
  // it, with bottom the larger y.
  double width, height, left, right, top, bottom;
};

// Leaves the svg element open, so each picture must append the closing tag itself. The label
// becomes the title, which names the image for readers who cannot see it.
std::string Open(const Frame& f, const std::string& label) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" viewBox=\"0 0 " + N(f.width) +
         " " + N(f.height) + "\" width=\"" + N(f.width) + "\" height=\"" + N(f.height) +
         "\" font-family=\"sans-serif\" font-size=\"11\"><title>" + html::Escape(label) +
         "</title>\n";
}

// The colour and the extra attributes are inserted as they are; extra must begin with a space to
// stay apart from the attribute before it.
std::string Line(double x1, double y1, double x2, double y2, const char* colour,
                 const char* extra = "") {
  return "<line x1=\"" + N(x1) + "\" y1=\"" + N(y1) + "\" x2=\"" + N(x2) + "\" y2=\"" + N(y2) +
         "\" stroke=\"" + colour + "\"" + extra + "/>\n";
}

// The text itself is escaped here, so callers pass it raw; escaping it earlier would show the
// references as text. Extra follows the same rule as in Line.
std::string Text(double x, double y, std::string_view s, const char* anchor = "start",
                 const char* extra = "") {
  return "<text x=\"" + N(x) + "\" y=\"" + N(y) + "\" text-anchor=\"" + anchor + "\"" + extra +
         ">" + html::Escape(s) + "</text>\n";
}

// Horizontal grid lines and labels of a value axis on the left.
std::string ValueAxis(const Frame& f, const Axis& a, const std::string& label) {
  std::string out;
  for (int i = 0; i <= a.ticks; ++i) {
    // Multiplies instead of adding step by step, so rounding errors do not build up along the
    // axis.
    double v = a.lo + a.step * i;
    double y = a.Map(v, f.bottom, f.top);
    out += Line(f.left, y, f.right, y, kGrid);
    // SVG places text by its baseline, so 4 units down centres the small type on the grid line.
    out += Text(f.left - 6, y + 4, a.Label(v), "end");
  }
  out += Line(f.left, f.top, f.left, f.bottom, kAxis);
  out += Line(f.left, f.bottom, f.right, f.bottom, kAxis);
  double mid = (f.top + f.bottom) / 2;
  // Rotates around the label's own anchor, so it turns in place and reads upwards beside the axis.
  out += Text(14, mid, label, "middle", (" transform=\"rotate(-90 14 " + N(mid) + ")\"").c_str());
  return out;
}

std::string Empty(const std::string& title, const std::string& message) {
  Frame f{760, 60, 0, 760, 0, 60};
  return Open(f, title) + Text(380, 34, message, "middle", " fill=\"#555\"") + "</svg>\n";
}

// A legend entry drawn by `swatch` at x; returns the x after its text.
double LegendEntry(std::string& out, double x, double y, const std::string& swatch,
                   const std::string& label) {
  out += swatch;
  out += Text(x + 24, y + 4, label);
  // The width of the text is estimated at 7 units for each byte, as no font can be measured here.
  // "Idle" at x 62 gives 62 + 24 + 28 + 18 = 132 for the next entry.
  return x + 24 + 7.0 * static_cast<double>(label.size()) + 18;
}

}  // namespace

// Goes over the data twice: first to filter it and find the ranges, then to draw. Series are drawn
// in the order given, and points are joined in their given order without sorting.
std::string LatencyOverTime(const std::vector<Series>& series) {
  const std::string title = "Reply time over the test, idle and under load";
  std::vector<Series> clean;
  // The time bounds start inverted, so the first value accepted sets both. The reply time starts
  // at 0 because its axis does.
  double tmin = kLimit, tmax = -kLimit, ymax = 0;
  bool any = false;
  for (const auto& s : series) {
    Series c{s.label, {}, {}};
    for (const auto& [t, ms] : s.points) {
      if (!Plottable(t) || !PlottableAmount(ms)) continue;
      c.points.emplace_back(t, ms);
      tmin = std::min(tmin, t);
      tmax = std::max(tmax, t);
      ymax = std::max(ymax, ms);
      any = true;
    }
    for (double t : s.lost) {
      if (!Plottable(t)) continue;
      // Lost pings widen the time range but not the reply time, so a test with no reply at all is
      // still drawn.
      c.lost.push_back(t);
      tmin = std::min(tmin, t);
      tmax = std::max(tmax, t);
      any = true;
    }
    // A series is kept even when nothing in it was plottable; removing it would shift the colours
    // of those after it.
    clean.push_back(std::move(c));
  }
  if (!any) return Empty(title, "No reply times were recorded.");

  Frame f{760, 330, 62, 740, 44, 284};
  Axis x(tmin, tmax, 10);
  Axis y(0, ymax, 6);
  std::string out = Open(f, title);
  // Phase spans first, so that lines and points stay on top.
  for (size_t i = 0; i < clean.size(); ++i) {
    const auto& c = clean[i];
    double lo = kLimit, hi = -kLimit;
    for (const auto& p : c.points) lo = std::min(lo, p.first), hi = std::max(hi, p.first);
    for (double t : c.lost) lo = std::min(lo, t), hi = std::max(hi, t);
    // The bounds are still inverted, so the series has no mark and gets no span.
    if (lo > hi) continue;
    double x1 = x.Map(lo, f.left, f.right), x2 = x.Map(hi, f.left, f.right);
    // A phase with a single sample would have width 0; one unit keeps it visible.
    out += "<rect x=\"" + N(x1) + "\" y=\"" + N(f.top) + "\" width=\"" + N(std::max(x2 - x1, 1.0)) +
           "\" height=\"" + N(f.bottom - f.top) + "\" fill=\"" + kPhaseColours[i % 4] +
           "\" opacity=\"0.08\"/>\n";
  }
  // Drawn after the spans and before the curves, so the grid shows through the shading and does
  // not cross the data.
  out += ValueAxis(f, y, "Reply time (ms)");
  for (int i = 0; i <= x.ticks; ++i) {
    double v = x.lo + x.step * i;
    double px = x.Map(v, f.left, f.right);
    out += Line(px, f.bottom, px, f.bottom + 4, kAxis);
    out += Text(px, f.bottom + 16, x.Label(v), "middle");
  }
  out += Text((f.left + f.right) / 2, f.bottom + 36, "Seconds since the first ping", "middle");

  bool lost_any = false;
  for (size_t i = 0; i < clean.size(); ++i) {
    const auto& c = clean[i];
    const char* colour = kPhaseColours[i % 4];
    // A line needs two points; a single reply is shown by its circle alone. Lost pings leave no
    // gap, as the line runs from one reply to the next.
    if (c.points.size() > 1) {
      out += "<polyline fill=\"none\" stroke=\"";
      out += colour;
      out += "\" stroke-width=\"1.5\" points=\"";
      for (const auto& [t, ms] : c.points) {
        out += N(x.Map(t, f.left, f.right)) + "," + N(y.Map(ms, f.bottom, f.top)) + " ";
      }
      out += "\"/>\n";
    }
    for (const auto& [t, ms] : c.points) {
      out += "<circle cx=\"" + N(x.Map(t, f.left, f.right)) + "\" cy=\"" +
             N(y.Map(ms, f.bottom, f.top)) + "\" r=\"2\" fill=\"" + colour + "\"/>\n";
    }
    for (double t : c.lost) {
      // A lost ping has no reply time to place it by, so its cross sits at a fixed height just
      // below the top edge.
      double px = x.Map(t, f.left, f.right), py = f.top + 6;
      out += "<path d=\"M" + N(px - 3) + " " + N(py - 3) + "L" + N(px + 3) + " " + N(py + 3) + "M" +
             N(px - 3) + " " + N(py + 3) + "L" + N(px + 3) + " " + N(py - 3) + "\" stroke=\"" +
             colour + "\" stroke-width=\"1.5\"/>\n";
      lost_any = true;
    }
  }

  // Each entry returns where the next one starts, so the legend flows from left to right.
  double lx = f.left;
  for (size_t i = 0; i < clean.size(); ++i) {
    const char* colour = kPhaseColours[i % 4];
    lx = LegendEntry(out, lx, 18, Line(lx, 18, lx + 18, 18, colour, " stroke-width=\"3\""),
                     clean[i].label);
  }
  // The cross is explained only if one was drawn. It uses the axis colour because the crosses take
  // the colour of their own phase.
  if (lost_any) {
    std::string cross = "<path d=\"M" + N(lx + 6) + " 15L" + N(lx + 12) + " 21M" + N(lx + 6) +
                        " 21L" + N(lx + 12) + " 15\" stroke=\"" + kAxis +
                        "\" stroke-width=\"1.5\"/>\n";
    LegendEntry(out, lx, 18, cross, "no reply (marked at the top)");
  }
  return out + "</svg>\n";
}

std::string TransferRates(const std::vector<Bar>& bars, double sustained_mbps) {
  const std::string title = "Rate of each transfer in order";
  if (bars.empty()) return Empty(title, "No transfers were recorded.");
  double ymax = 0;
  for (const auto& b : bars) {
    if (PlottableAmount(b.mbps)) ymax = std::max(ymax, b.mbps);
  }
  // A median of 0 is the caller's way of saying that there is none.
  bool reference = PlottableAmount(sustained_mbps) && sustained_mbps > 0;
  // Includes the reference in the range, so that its line stays inside the plot even when it lies
  // above the bars.
  if (reference) ymax = std::max(ymax, sustained_mbps);
  // Without a positive rate the bars would all be flat.
  if (!(ymax > 0)) return Empty(title, "No transfer moved any data.");

  Frame f{760, 290, 62, 740, 44, 240};
  // Headroom for the value above the tallest bar.
  Axis y(0, ymax * 1.04, 5);
  std::string out = Open(f, title) + ValueAxis(f, y, "Rate (Mbps)");
  // Bars share the width evenly. With 30 bars a slot is 678 / 30 = 22.6 units, the bar takes 70
  // percent of it, about 15.8, and every second bar is labelled, as 44 / 22.6 rounds up to 2. Few
  // bars are held to 48 units.
  double slot = (f.right - f.left) / static_cast<double>(bars.size());
  double width = std::min(48.0, slot * 0.7);
  // Labels that would overlap are thinned to every k-th bar.
  size_t every = static_cast<size_t>(std::ceil(44.0 / slot));
  bool kinds[4] = {};
  for (size_t i = 0; i < bars.size(); ++i) {
    const auto& b = bars[i];
    double cx = f.left + slot * (static_cast<double>(i) + 0.5);
    bool shown = PlottableAmount(b.mbps);
    // A rate that cannot be plotted gives a bar of height 0 on the baseline and no value above it,
    // while its slot and size label remain.
    double top = shown ? y.Map(b.mbps, f.bottom, f.top) : f.bottom;
    static const char* const fills[] = {"#2f6fb0", "#9dbbe0", "#c9d3de", "#eeeeee"};
    // The kind serves as an index here and in the legend, so the order of the enumeration must
    // match fills, names and swatches, and a new kind needs an entry in each and a larger kinds
    // array.
    auto k = static_cast<size_t>(b.kind);
    kinds[k] = true;
    out += "<rect x=\"" + N(cx - width / 2) + "\" y=\"" + N(top) + "\" width=\"" + N(width) +
           "\" height=\"" + N(f.bottom - top) + "\" fill=\"" + fills[k] + "\"";
    if (b.kind == BarKind::kFailed) {
      out += " stroke=\"";
      out += kRed;
      out += "\" stroke-dasharray=\"3 2\"";
    }
    out += "/>\n";
    if (i % every == 0) {
      if (shown) out += Text(cx, top - 4, text::Fixed(b.mbps, 1), "middle", kHalo);
      // Clipped as plain text before Text escapes it, so the cut cannot fall inside a character
      // reference.
      out += Text(cx, f.bottom + 16, html::Clip(b.label, 10), "middle");
    }
  }
  out +=
      Text((f.left + f.right) / 2, f.bottom + 36, "Transfers in order, labelled by size", "middle");
  // Drawn after the bars so that the line stays visible across them.
  if (reference) {
    double ry = y.Map(sustained_mbps, f.bottom, f.top);
    out += Line(f.left, ry, f.right, ry, "#1b3f66", kDashed);
  }
  static const char* const names[] = {"counted", "calibration", "not counted", "failed or cut off"};
  static const char* const swatches[] = {"#2f6fb0", "#9dbbe0", "#c9d3de", "#eeeeee"};
  double lx = f.left;
  for (size_t k = 0; k < 4; ++k) {
    // The legend lists only the kinds that occur among the bars.
    if (!kinds[k]) continue;
    std::string swatch = "<rect x=\"" + N(lx) + "\" y=\"12\" width=\"16\" height=\"12\" fill=\"" +
                         swatches[k] + "\"" +
                         (k == 3 ? std::string(" stroke=\"") + kRed + "\" stroke-dasharray=\"3 2\""
                                 : std::string()) +
                         "/>\n";
    lx = LegendEntry(out, lx, 18, swatch, names[k]);
  }
  if (reference) {
    LegendEntry(out, lx, 18, Line(lx, 18, lx + 18, 18, "#1b3f66", kDashed),
                "sustained median " + text::Mbps(sustained_mbps));
  }
  return out + "</svg>\n";
}

// One row for each hop: a circle with its number, the name, and a bar that starts at a common left
// edge. The value axis runs along the top, so it stays beside the first hops however long the path
// is.
std::string Path(const std::vector<Hop>& hops) {
  const std::string title = "The path hop by hop, with each hop's median reply time";
  if (hops.empty()) return Empty(title, "No hops were recorded.");
  double ymax = 0;
  for (const auto& h : hops) {
    if (h.answered && PlottableAmount(h.median_ms)) ymax = std::max(ymax, h.median_ms);
  }
  const double row = 30, top = 58, barx = 340, barend = 620;
  // The height grows with the path: 12 hops give 58 + 360 + 8 = 426. The bottom is filled in
  // afterwards because it is derived from that height, here 418.
  Frame f{760, top + row * static_cast<double>(hops.size()) + 8, barx, barend, top, 0};
  f.bottom = f.height - 8;
  // If no hop answered the maximum is 0, and Axis widens it to a drawable range.
  Axis a(0, ymax, 5);
  std::string out = Open(f, title);
  for (int i = 0; i <= a.ticks; ++i) {
    double v = a.lo + a.step * i;
    double px = a.Map(v, barx, barend);
    out += Line(px, top - 8, px, f.bottom, kGrid);
    out += Text(px, top - 14, a.Label(v), "middle");
  }
  out += Text(barx, 16, "Median reply time (ms)", "start");
  out += Text(24, top - 14, "Hop", "middle");
  for (size_t i = 0; i < hops.size(); ++i) {
    const auto& h = hops[i];
    double cy = top + row * (static_cast<double>(i) + 0.5);
    bool jump = !h.jump.empty();
    if (i > 0) {
      // Joins the edge of the circle above to the edge of this one: rows are 30 apart and the
      // radius is 11, which leaves 8 units. Red marks the step on which the jump happened.
      out += Line(24, cy - row + 11, 24, cy - 11, jump ? kRed : "#999",
                  jump ? " stroke-width=\"3\"" : " stroke-width=\"1.5\"");
    }
    out += "<circle cx=\"24\" cy=\"" + N(cy) + "\" r=\"11\" fill=\"" +
           std::string(h.answered ? (jump ? kRed : "#2f6fb0") : "none") + "\" stroke=\"" +
           (h.answered ? "none" : "#999") + "\"" + (h.answered ? "" : " stroke-dasharray=\"3 2\"") +
           "/>\n";
    // A run of silent hops ("4–20") needs the smaller type to fit.
    std::string type = h.number.size() > 2 ? " font-size=\"8\"" : " font-size=\"10\"";
    out += Text(24, cy + 4, html::Clip(h.number, 7), "middle",
                ((h.answered ? " fill=\"#fff\"" : " fill=\"#777\"") + type).c_str());
    // The clip keeps long hostnames out of the bar column, which starts at 340.
    out += Text(44, cy + 4, html::Clip(h.name, 42), "start", h.answered ? "" : " fill=\"#777\"");
    if (!h.answered || !PlottableAmount(h.median_ms)) {
      out += Text(barx, cy + 4, "no reply", "start", " fill=\"#777\" font-style=\"italic\"");
      continue;
    }
    double end = a.Map(h.median_ms, barx, barend);
    out += "<rect x=\"" + N(barx) + "\" y=\"" + N(cy - 7) + "\" width=\"" +
           N(std::max(end - barx, 1.0)) + "\" height=\"14\" fill=\"" + (jump ? kRed : "#2f6fb0") +
           "\"/>\n";
    std::string value = text::Ms(h.median_ms);
    if (jump) value += "  (" + h.jump + " jump)";
    // The value follows the end of its own bar, and the space to the right of 620 is left for the
    // longest bar's text.
    out +=
        Text(end + 6, cy + 4, value, "start", jump ? " fill=\"#c0392b\" font-weight=\"bold\"" : "");
  }
  return out + "</svg>\n";
}

}  // namespace kestrovan::evidence::svg
