/*
 * Renders reports to HTML and checks the result, along with the picture, number, time and
 * output-name helpers behind it. Most cases load a saved report, render it, cut out one section by
 * its id, reduce that to visible text and look for expected fragments. Others edit the decoded
 * report, render again and check that the changed values are shown as text or as not measured. A
 * separate walker reads the raw markup tag by tag and accepts only a fixed vocabulary. Expected
 * figures come from the saved reports, so a changed data file and the strings here must change
 * together.
 */
#include "evidence/evidence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "base/files.h"
#include "base/strings.h"
#include "evidence/svg.h"
#include "evidence/text.h"
#include "model/model.h"
#include "model/testing.h"
#include "testutil/testutil.h"

namespace kestrovan::evidence {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Keeps the raw bytes next to the decoded report because Render takes both. The html was made at
// load time, so a test that edits the report must call Render again to see the edit.
struct Doc {
  std::string bytes;
  model::Report report;
  std::string html;
};

// The same bytes are decoded and then handed to Render, so the hash and size the tests expect in
// the identity section are those of the file itself.
Doc Load(const std::string& name) {
  Doc d;
  d.bytes = base::ReadFile(testutil::TestData(name)).value();
  d.report = model::DecodeSavedReport(d.bytes).value();
  d.html = Render(d.report, d.bytes);
  return d;
}

// The markup of the section with `id`.
std::string Section(const std::string& html, const std::string& id) {
  // The opening tag must match exactly, with id as its only attribute. The result starts with that
  // tag and stops before the first "</section>", so a nested section would cut it short.
  size_t start = html.find("<section id=\"" + id + "\">");
  // A missing section gives an empty string, which fails a HasSubstr check but satisfies
  // Not(HasSubstr). Negative checks on a section therefore need ExpectSectionsInOrder or a
  // positive check beside them.
  if (start == std::string::npos) return "";
  return html.substr(start, html.find("</section>", start) - start);
}

// What a reader sees of some markup: tags dropped, cells separated by " | "
// ("a | b |" for a row), rows, headings, list items and paragraphs on
// lines of their own, character references decoded.
std::string Visible(const std::string& markup) {
  // One pass over the markup. For example, "<tr><td>a</td><td>b</td></tr>" becomes "a | b | ",
  // loses its last space at the row's end and comes out as "a | b |" with a line feed. The
  // expected rows in the tests are written in that form.
  std::string out;
  for (size_t i = 0; i < markup.size();) {
    if (markup[i] == '<') {
      size_t end = markup.find('>', i);
      std::string tag = markup.substr(i, end - i + 1);
      if (tag == "</td>" || tag == "</th>") out += " | ";
      // The size test comes first because size() - 3 would wrap round on a shorter string.
      if (tag == "</tr>" && out.size() >= 3 && out.compare(out.size() - 3, 3, " | ") == 0) {
        out.pop_back();
      }
      // The "</h" prefix covers the closing headings, and also "</header>", "</head>" and
      // "</html>", so each of these ends a line too.
      if (tag == "</tr>" || tag == "<br>" || tag == "</li>" || tag == "</p>" ||
          tag.rfind("</h", 0) == 0) {
        out += "\n";
      }
      // Tags not named above leave no trace, so the texts on either side of them run together.
      i = end + 1;
      continue;
    }
    if (markup[i] == '&') {
      size_t end = markup.find(';', i);
      std::string ref = markup.substr(i, end - i + 1);
      // Knows the five references that html::Escape writes; whatever is not one of the first four
      // is taken for the apostrophe, "&#39;". Decoding happens once, so "&amp;lt;" comes out as
      // "&lt;" and not as "<".
      out += ref == "&amp;"    ? "&"
             : ref == "&lt;"   ? "<"
             : ref == "&gt;"   ? ">"
             : ref == "&quot;" ? "\""
                               : "'";
      i = end + 1;
      continue;
    }
    // Line feeds in markup only lay it out.
    if (markup[i] != '\n') out += markup[i];
    ++i;
  }
  return out;
}

// Blanks the path commands M and L, the letters of "rotate", brackets and commas, then reads what
// is left as numbers. "M1,2L3,4" becomes " 1 2 3 4" and passes. An empty value passes as well,
// since it holds no bad number.
bool FiniteNumbers(const std::string& value) {
  std::string v = value;
  for (char& c : v) {
    if (std::string_view("MLrotate(),").find(c) != std::string_view::npos) c = ' ';
  }
  const char* p = v.c_str();
  while (*p) {
    while (*p == ' ') ++p;
    if (!*p) break;
    char* end = nullptr;
    double d = std::strtod(p, &end);
    // Both spellings of a bad number end here: "inf" is parsed but is not finite, while "nan" has
    // lost its "a" to the blanking above, so strtod takes nothing and end stays at p.
    if (end == p || !std::isfinite(d)) return false;
    p = end;
  }
  return true;
}

// Walks every tag of some markup and fails on anything the renderer must
// never write: a tag or attribute outside the small set it uses (so no
// script, no event handler, no src or href), an attribute value with
// markup in it, a raw '>' in text, or a picture coordinate that is not a
// finite number. Returns the number of style elements.
size_t ExpectOnlyOwnMarkup(const std::string& html) {
  // A renderer change that brings in a new tag or attribute fails until it is added here. Anything
  // that can run a script or load a resource must stay out of both lists.
  static const std::set<std::string> tags = {
      "html",       "head", "meta", "title",    "style", "body",   "header", "section",
      "h1",         "h2",   "h3",   "h4",       "p",     "div",    "table",  "thead",
      "tbody",      "tr",   "th",   "td",       "ul",    "li",     "br",     "figure",
      "figcaption", "svg",  "line", "polyline", "rect",  "circle", "path",   "text"};
  static const std::set<std::string> attrs = {"lang",
                                              "charset",
                                              "http-equiv",
                                              "content",
                                              "name",
                                              "class",
                                              "id",
                                              "xmlns",
                                              "role",
                                              "viewBox",
                                              "width",
                                              "height",
                                              "font-family",
                                              "font-size",
                                              "font-weight",
                                              "font-style",
                                              "x",
                                              "y",
                                              "x1",
                                              "y1",
                                              "x2",
                                              "y2",
                                              "cx",
                                              "cy",
                                              "r",
                                              "points",
                                              "d",
                                              "fill",
                                              "stroke",
                                              "stroke-width",
                                              "stroke-dasharray",
                                              "opacity",
                                              "text-anchor",
                                              "transform",
                                              "paint-order"};
  // These attributes also go through FiniteNumbers. Path data in "d" may therefore use M and L,
  // but a command such as C or Z fails, because its letter is not blanked and strtod cannot read
  // it.
  static const std::set<std::string> numeric = {
      "viewBox", "width", "height", "x",      "y", "x1",      "y1",        "x2",          "y2",
      "cx",      "cy",    "r",      "points", "d", "opacity", "transform", "stroke-width"};
  size_t styles = 0;
  for (size_t i = 0; i < html.size();) {
    // Each round takes the text up to the next tag and then the tag itself. The text after the
    // last tag is checked too, before the loop ends.
    size_t lt = html.find('<', i);
    std::string text = html.substr(i, lt == std::string::npos ? std::string::npos : lt - i);
    EXPECT_EQ(text.find('>'), std::string::npos) << "raw '>' in text: " << text;
    if (lt == std::string::npos) break;
    size_t p = lt + 1;
    bool closing = html[p] == '/';
    if (closing) ++p;
    // A tag's name ends at a space, a slash or '>', which covers "<rect x=", "<br/>" and "<br>".
    // For a closing tag, p has already moved past the slash.
    size_t name_end = html.find_first_of(" />", p);
    std::string name = html.substr(p, name_end - p);
    if (!tags.count(name)) {
      ADD_FAILURE() << "tag <" << name << "> at " << lt;
      // Gives up at the first unknown tag, since the rest of the walk depends on having read this
      // one correctly.
      return styles;
    }
    p = name_end;
    // Every round starts on the space before an attribute and ends just after its closing quote.
    // In ' id="dns"' with p at 0, eq is 3, the name is "id", the value starts at 5 and p moves on
    // to 9. Closing tags skip the loop, so an attribute on one fails the '>' check below.
    while (!closing && html[p] == ' ') {
      size_t eq = html.find('=', p);
      std::string attr = html.substr(p + 1, eq - p - 1);
      EXPECT_TRUE(attrs.count(attr)) << "attribute " << attr << " on <" << name << ">";
      if (html[eq + 1] != '"') {
        ADD_FAILURE() << "unquoted " << attr << " on <" << name << ">";
        return styles;
      }
      size_t close = html.find('"', eq + 2);
      std::string value = html.substr(eq + 2, close - eq - 2);
      // A bracket in a value means that some text reached the attribute without being escaped.
      EXPECT_EQ(value.find_first_of("<>"), std::string::npos) << attr << "=" << value;
      if (numeric.count(attr)) {
        EXPECT_TRUE(FiniteNumbers(value)) << "<" << name << " " << attr << "=\"" << value << "\"";
      }
      p = close + 1;
    }
    if (html.compare(p, 2, "/>") == 0) ++p;
    if (html[p] != '>') {
      ADD_FAILURE() << "tag <" << name << "> not closed at " << p;
      return styles;
    }
    i = p + 1;
    // The style sheet is not walked as text, because a '>' in a CSS selector is legitimate and
    // would fail the raw '>' check. The walk resumes at "</style>", which is then read as an
    // ordinary closing tag and not counted.
    if (name == "style" && !closing) {
      ++styles;
      size_t end = html.find("</style>", i);
      EXPECT_EQ(html.substr(i, end - i).find('<'), std::string::npos);
      i = end;
    }
  }
  // Checks the whole string, including the parts the walk jumped over.
  EXPECT_TRUE(base::IsValidUtf8(html));
  return styles;
}

// A whole document: the doctype, one style sheet, the policy that forbids
// loading anything, and only the renderer's own markup.
void ExpectDocument(const std::string& html) {
  // The doctype is cut off before the walk because "!DOCTYPE" is not among the allowed tags. The
  // assertion has to come first, as substr relies on the prefix being there; when it fails, it
  // leaves this helper but not the calling test.
  const std::string doctype = "<!DOCTYPE html>\n";
  ASSERT_EQ(html.rfind(doctype, 0), 0u);
  EXPECT_EQ(ExpectOnlyOwnMarkup(html.substr(doctype.size())), 1u);
  EXPECT_THAT(html, HasSubstr("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                              "'none'; style-src 'unsafe-inline'; img-src data:\">"));
}

// The sections must appear in the order listed, each further on than the one before. The
// sub-headings of the measurements are only looked for, so their order is not checked.
void ExpectSectionsInOrder(const std::string& html) {
  size_t last = 0;
  for (const char* id : {"verdict", "when-where", "method", "probe", "measurements", "plan",
                         "quality", "identity"}) {
    size_t at = html.find(std::string("<section id=\"") + id + "\">");
    ASSERT_NE(at, std::string::npos) << id;
    EXPECT_GT(at, last) << id << " out of order";
    last = at;
  }
  for (const char* id :
       {"gateway", "dns", "web", "probe-latency", "throughput", "loaded-latency", "path"}) {
    EXPECT_THAT(Section(html, "measurements"), HasSubstr(std::string("<h3 id=\"") + id + "\">"));
  }
}

// Moves on by one character after a match, so overlapping matches count separately: "aa" is found
// twice in "aaa". The part must not be empty.
size_t Count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

TEST(Render, HealthyReport) {
  Doc d = Load("healthy.json");
  ExpectDocument(d.html);
  ExpectSectionsInOrder(d.html);
  const auto& r = d.report;
  // Pins the raw values before any text is compared, so a changed data file stops the test here.
  // They appear below rounded to one decimal: 2.0635 as "2.1 ms", 95.5087 as "95.5 Mbps" and 2.247
  // as "+2.2 ms".
  ASSERT_EQ(r.PingStats.MedianMS, 2.0635);
  ASSERT_EQ(r.Throughput.Download.SustainedMedianMbps, 95.50870323058189);
  ASSERT_EQ(r.LoadedLatency.UploadInflationMS, 2.247);

  std::string verdict = Visible(Section(d.html, "verdict"));
  EXPECT_THAT(verdict, HasSubstr("YOUR INTERNET LOOKS GOOD"));
  // The colour state is a class name, which Visible drops, so it is looked for in the raw markup.
  EXPECT_THAT(d.html, HasSubstr("<div class=\"verdict state-good\">"));
  EXPECT_THAT(verdict, HasSubstr("Overall: EXCELLENT, score 99/100\n"));
  EXPECT_THAT(verdict, HasSubstr("No diagnosis in this report names a fault."));
  EXPECT_THAT(verdict, HasSubstr("LOCAL_NETWORK_HEALTHY | GOOD | MEDIUM | Local network appears "
                                 "healthy. | Gateway median 2.1 ms, jitter 0.2 ms, loss 0.0% |"));

  std::string where = Visible(Section(d.html, "when-where"));
  // A trailing " |" in an expected line marks the end of a cell, so "Started | 2026-12-16 02:59:35
  // UTC |" also proves that nothing follows the time.
  for (const char* line :
       {"Started | 2026-12-16 02:59:35 UTC |", "Finished | 2026-12-16 03:00:02 UTC |",
        "Length of the test | 27.7 s |", "Network adapter | wlan0 (index 2) |",
        "Local address | 192.168.77.10 |", "Default gateway | 192.168.77.1 |",
        "DNS servers | 192.168.77.1 |", "Public address | not recorded by the agent |"}) {
    EXPECT_THAT(where, HasSubstr(line));
  }

  std::string method = Visible(Section(d.html, "method"));
  EXPECT_THAT(method, HasSubstr("Profile QUICK. Each operation had a time limit of 3 s."));
  EXPECT_THAT(method, HasSubstr("Gateway: 10 echo requests"));
  EXPECT_THAT(method, HasSubstr("system: 3; ISP public resolver (10.77.53.53:53): 3"));
  EXPECT_THAT(method, HasSubstr("for 10 s with the line idle, then 5 s during a download and 5 s "
                                "during an upload"));
  // Megabytes are decimal here: 8,000,000 bytes is 8.0 MB.
  EXPECT_THAT(method, HasSubstr("The byte budget was 8,000,000 bytes (8.0 MB) per direction."));

  std::string probe = Visible(Section(d.html, "probe"));
  EXPECT_THAT(probe,
              HasSubstr("Trusted: every validation check passed at 2026-12-16 02:59:42 UTC"));
  for (const char* line :
       {"Probe id | lab-dom |", "Region | ZA-GP |", "Country | ZA |",
        "Host | probe-dom.kestrovan.test |", "API version | v1 |",
        "The health endpoint answered status \"ok\".", "Region ZA-GP as configured.",
        "Offers the configured tests: download, upload, latency."}) {
    EXPECT_THAT(probe, HasSubstr(line));
  }

  std::string m = Visible(Section(d.html, "measurements"));
  for (const char* line :
       {"192.168.77.1 | 10 | 10 | 0.0% | 1.9 ms | 2.1 ms | 2.1 ms | 2.4 ms | 2.5 ms | 0.2 ms |",
        "ISP public resolver | 10.77.53.53:53 | www.example.com | 12.5 ms | 10.77.10.10 |",
        "https://www.kestrovan.test/ | ", "| 71.0 ms | 71.1 ms | HTTP 200 (HTTP/1.1) |",
        "Johannesburg (lab) | 38 | 38 | 0.0% | 16.4 ms |", "Sustained median | 95.5 Mbps |",
        "Sustained median | 18.6 Mbps |",
        "Increase during upload | +2.2 ms over the idle median (1.14 times the idle median) |",
        "Latency jumps recorded | none |"}) {
    EXPECT_THAT(m, HasSubstr(line));
  }
  // One latency chart, a rate chart per direction, a path per traceroute.
  EXPECT_EQ(Count(d.html, "<svg "), 5u);

  EXPECT_THAT(Visible(Section(d.html, "plan")),
              HasSubstr("No comparison: the user has not set the plan's speed."));
  std::string quality = Visible(Section(d.html, "quality"));
  EXPECT_THAT(quality, HasSubstr("Other traffic on this computer | CLEAN |"));
  // The third figure is the first less the second: 6,535,448 - 6,100,000 = 435,448.
  EXPECT_THAT(quality, HasSubstr("Receive | 6,535,448 | 6,100,000 | 435,448 | 0.1 Mbps |"));
  std::string identity = Visible(Section(d.html, "identity"));
  // The hash and the size describe the bytes passed to Render, so any edit to healthy.json, even
  // of white space, changes this expected value.
  EXPECT_THAT(identity,
              HasSubstr("Report SHA-256 | "
                        "8962c5cf85af7d6648b23db2dc889e8d69e1d27ee80581e2703d35fc68655ca4 |"));
  EXPECT_THAT(identity, HasSubstr("Report size | 128,910 bytes |"));
  EXPECT_THAT(identity, HasSubstr("Measured by | Kestrovan 0.3.8-beta |"));
}

TEST(Render, BufferbloatReport) {
  Doc d = Load("bufferbloat.json");
  ExpectDocument(d.html);
  ExpectSectionsInOrder(d.html);
  // Shown below as "+177.6 ms" and "19.0 Mbps". The second one guards the rounding, since cutting
  // 18.96 off after one decimal would give 18.9.
  ASSERT_EQ(d.report.LoadedLatency.UploadInflationMS, 177.56199999999998);
  ASSERT_EQ(d.report.Throughput.Upload.SustainedMedianMbps, 18.960585613407623);

  std::string verdict = Visible(Section(d.html, "verdict"));
  // A good score beside a poor finding about the line is not all clear.
  EXPECT_THAT(verdict, Not(HasSubstr("YOUR INTERNET LOOKS GOOD")));
  // The score of 87 does not decide the headline by itself; the poor finding beside it turns the
  // state to attention.
  EXPECT_THAT(verdict, HasSubstr("YOUR INTERNET NEEDS ATTENTION"));
  EXPECT_THAT(verdict, HasSubstr("Overall: FAIR, score 87/100"));
  EXPECT_THAT(verdict, HasSubstr("Where the line breaks: the delay while the line is busy."));
  EXPECT_THAT(d.html, HasSubstr("<div class=\"verdict state-attention\">"));
  EXPECT_THAT(verdict, HasSubstr("Where the break is"));
  EXPECT_THAT(verdict, HasSubstr("Severe latency inflation occurs during upload traffic."));
  EXPECT_THAT(verdict, HasSubstr("Diagnosis | LATENCY_UNDER_LOAD (LOADED_LATENCY) |"));
  EXPECT_THAT(verdict, HasSubstr("Severity | POOR |\nConfidence | MEDIUM |"));
  // The evidence is read from the report instead of being copied here, so every line of the second
  // diagnosis must reach the verdict section, whatever its wording.
  for (const auto& line : d.report.Diagnoses[1].Evidence) EXPECT_THAT(verdict, HasSubstr(line));

  EXPECT_THAT(Visible(Section(d.html, "method")), HasSubstr("Profile FULL."));
  std::string m = Visible(Section(d.html, "measurements"));
  // Several rows can be checked by hand. The weighted rate is all counted bits over their time:
  // 45,000,000 bytes in 4064.1 ms is 88.6 Mbps. Run 9 moved 5,000,000 bytes in 1828.0 ms, which is
  // 21.9 Mbps, although it was cut off. With 37 requests and 36 replies the loss is 1/37, or 2.7%.
  for (const char* line :
       {"Sustained median | 88.7 Mbps |", "Sustained weighted | 88.6 Mbps |",
        "Counted transfers | 3, from 84.2 Mbps to 93.1 Mbps; 45,000,000 bytes (45.0 MB) in "
        "4064.1 ms |",
        "Sustained median | 19.0 Mbps |", "Failed or cut off | 1 |",
        "9 | 5,000,000 | 1828.0 ms | 21.9 Mbps | failed or cut off | transfer stopped: its latency "
        "phase ended |",
        "1 | 100,000 | 37.2 ms | 21.5 Mbps | calibration |",
        "During upload | probe-dom.kestrovan.test | 15.0 s | 37 | 36 | 2.7% | 194.5 ms |",
        "Increase during download | +0.1 ms over the idle median (1.00 times the idle median) |",
        "Increase during upload | +177.6 ms over the idle median (11.46 times the idle median) |",
        "Latency jumps recorded | hop 1 to hop 2: +210.0 ms |",
        "2 | gw.isp.kestrovan.test | 10.77.0.1 | 212.0, 212.0, 212.0 | 212.0 ms | +210.0 ms jump "
        "from the hop before |"}) {
    EXPECT_THAT(m, HasSubstr(line));
  }
  // The jump is drawn in the path: the hop where it ends, in red.
  EXPECT_THAT(Section(d.html, "measurements"), HasSubstr("212.0 ms  (+210.0 ms jump)</text>"));
  EXPECT_THAT(Visible(Section(d.html, "identity")),
              HasSubstr("b2ad34107b5df9c9360dc2811740eb0f44a63382e17efc5a5b17d96fdb050cb3"));
}

TEST(Render, OutageReportSaysWhatWasNotMeasured) {
  Doc d = Load("internet-down.json");
  ExpectDocument(d.html);
  ExpectSectionsInOrder(d.html);

  std::string verdict = Visible(Section(d.html, "verdict"));
  EXPECT_THAT(verdict, HasSubstr("A PROBLEM WAS FOUND"));
  EXPECT_THAT(d.html, HasSubstr("<div class=\"verdict state-problem\">"));
  // No score reads as "so-so" for a line that does not work.
  EXPECT_THAT(verdict, HasSubstr("Overall: not scored, because the line does not work."));
  EXPECT_THAT(verdict, Not(HasSubstr("57/100")));
  EXPECT_THAT(verdict, HasSubstr("Where the line breaks: the Internet connection beyond the router "
                                 "(nothing answered past 192.168.77.1)."));
  EXPECT_THAT(verdict, HasSubstr("Your router works, but the Internet cannot be reached through "
                                 "it."));
  EXPECT_THAT(verdict, HasSubstr("Diagnosis | INTERNET_UNREACHABLE (ROUTING) |"));
  EXPECT_THAT(verdict, HasSubstr("Severity | CRITICAL |\nConfidence | HIGH |"));
  // The line feed at the end makes sure that the sentence stops after "(your router)".
  EXPECT_THAT(verdict, HasSubstr("Traceroute to 10.77.10.10: last answering hop 1, 192.168.77.1 "
                                 "(your router)\n"));
  EXPECT_THAT(verdict, HasSubstr("Who to contact: Contact your Internet provider and share the "
                                 "Kestrovan report: the connection is down beyond your router."));

  // The reason is nested: the part after "was not trusted:" is the failed check, which the probe
  // section lists again in its own row.
  const std::string no_server =
      "Not measured: the measurement server Johannesburg (lab) was not trusted: not attempted: the "
      "system resolver answered no lookup in this run.";
  std::string m = Visible(Section(d.html, "measurements"));
  EXPECT_THAT(Visible(Section(d.html, "probe")),
              HasSubstr("No measurement server was trusted in this run."));
  EXPECT_THAT(Visible(Section(d.html, "probe")),
              HasSubstr("Checks that failed | not attempted: the system resolver answered no "
                        "lookup in this run |"));
  EXPECT_THAT(m, HasSubstr("Not measured: Johannesburg (lab): not attempted: the system "
                           "resolver answered no lookup in this run."));
  EXPECT_EQ(Count(m, no_server), 2u) << m;  // the upload, and latency under load
  // The failed download is a table row, not a picture of nothing; the one
  // picture is the path.
  EXPECT_EQ(Count(d.html, "<svg "), 1u);
  // The bytes E2 80 94 are an em dash in UTF-8. A transfer that moved 0 bytes has no time and no
  // rate, so both cells hold the dash and not a zero.
  EXPECT_THAT(m, HasSubstr("1 | 0 | \xE2\x80\x94 | \xE2\x80\x94 | failed or cut off | not "
                           "attempted: the system resolver answered no lookup in this run |"));
  EXPECT_THAT(m, HasSubstr("Sustained rate | not measured: no transfer qualified to count |"));
  EXPECT_THAT(m, HasSubstr("ISP public resolver | 10.77.53.53:53 | www.example.com | \xE2\x80\x94 "
                           "| read udp 10.77.53.53:53: i/o timeout |"));
  EXPECT_THAT(m, HasSubstr("10.77.10.10:443 | \xE2\x80\x94 | \xE2\x80\x94 | dial tcp "
                           "10.77.10.10:443: No route to host |"));
  EXPECT_THAT(m, HasSubstr("Where it stops | no reply after hop 1 |"));
  // Hops 2 to 20 gave no reply and share one row: 20 - 2 + 1 = 19 hops. The literal is split after
  // \x93 because a hex escape takes every hex digit that follows, so "20" would otherwise become
  // part of it.
  EXPECT_THAT(m, HasSubstr("1 | router.lan | 192.168.77.1 | 3.0, 3.0, 3.0 | 3.0 ms |  |\n"
                           "2\xE2\x80\x93"
                           "20 | \xE2\x80\x94 | \xE2\x80\x94 | no reply (19 hops) | "
                           "\xE2\x80\x94 |  |\n"));
  // Nothing that failed reads as a measured zero.
  EXPECT_THAT(m, Not(HasSubstr("0.0 ms")));
  // Both searches also match the tail of larger values, such as "10.0 ms" or "20.0 Mbps". They
  // hold only as long as no real value in this report ends that way.
  EXPECT_THAT(m, Not(HasSubstr("0.0 Mbps")));
}

TEST(Render, PingThatWasNotPermittedReadsAsNotMeasuredWithItsRemedy) {
  // The healthy run, as a user who may not ping would have made it.
  Doc d = Load("healthy.json");
  // Works on a copy and encodes it again for Render, so that the bytes given to it belong to the
  // changed report and not to the loaded file.
  model::Report r = d.report;
  const std::string why = "ICMP initialization failed: ping is not permitted for this user";
  const std::string remedy = "sudo setcap cap_net_raw+ep /usr/bin/kestrovan";
  model::testing::RefusePing(r, why, remedy);
  std::string html = Render(r, base::json::Marshal(r));
  ExpectDocument(html);

  std::string m = Visible(Section(html, "measurements"));
  const std::string not_permitted = "Not measured: ping was not permitted for this program (" +
                                    why + "); to allow it: " + remedy + ".";
  // The count is exact: a third copy of the full sentence with its remedy would fail as well. The
  // server's own pings use the shorter sentence checked next.
  EXPECT_EQ(Count(m, not_permitted), 2u) << m;  // the gateway, and latency under load
  EXPECT_THAT(m, HasSubstr(": ping was not permitted for this program."));  // the server's pings
  // Nothing was sent, so a loss of 100% or a sentence about unanswered requests would blame the
  // line for a missing permission.
  EXPECT_THAT(m, Not(HasSubstr("100.0%")));
  EXPECT_THAT(m, Not(HasSubstr("echo requests was answered")));
  EXPECT_THAT(Visible(Section(html, "method")),
              HasSubstr("Gateway: no echo request (ping) could be sent, as this program was not "
                        "permitted to;"));
}

TEST(Render, EmptyReportReadsAsNotMeasured) {
  // A default report has every list empty and every time unset, so this drives each section
  // through its branch for absent data. The page must still have all its sections.
  std::string html = Render(model::Report{}, "");
  ExpectDocument(html);
  ExpectSectionsInOrder(html);
  std::string text = Visible(html);
  for (const char* line :
       {"NOT ANALYSED", "This report was never analysed, so it carries no verdict.",
        "The report holds no diagnosis.", "Started | not recorded |",
        "Default gateway | none found |", "Not measured: no default gateway was found.",
        "Not measured: the report holds no timed lookup.",
        "Not measured: no controlled measurement server was configured.",
        "Not measured: the report holds no traceroute.",
        "Not measured: the report holds no count of the adapter's bytes during the test.",
        // The SHA-256 of no bytes.
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}) {
    EXPECT_THAT(text, HasSubstr(line));
  }
  EXPECT_EQ(Count(html, "<svg "), 0u);

  // The run's own account of why no probe measured replaces the generic line.
  model::Report r;
  r.ProbeNote =
      "No controlled probe was used: the configured probe \"za-jhb-01\" is disabled "
      "in the targets file targets.json; speed and latency under load were measured "
      "against Cloudflare speed test instead.";
  std::string server = Section(Render(r, ""), "probe");
  // The note contains quotation marks, which the markup holds as "&quot;", so it can only be
  // compared after Visible has decoded it. The phrase below has no such characters and is searched
  // for in the raw markup.
  EXPECT_THAT(Visible(server), HasSubstr(r.ProbeNote));
  EXPECT_THAT(server, Not(HasSubstr("no controlled measurement server was configured")));
}

TEST(Render, PlanSpeedComparison) {
  Doc d = Load("healthy.json");
  // A reference into d.report, so each later change is seen by the next Render call. The changes
  // build up from one step to the next.
  auto& c = d.report.Config;
  c.ExpectedSpeedMode = "fixed";
  c.ExpectedDownloadMbps = 100;
  c.ExpectedUploadMbps = 20;
  std::string plan = Visible(Section(Render(d.report, d.bytes), "plan"));
  EXPECT_THAT(plan, HasSubstr("Download | 100.0 Mbps | 95.5 Mbps | 95.5% |"));
  // The share is worked out from the unrounded rate: the shown 18.6 of 20.0 would give 93.0%, not
  // 93.1%.
  EXPECT_THAT(plan, HasSubstr("Upload | 20.0 Mbps | 18.6 Mbps | 93.1% |"));

  // Zero means that no speed was set for that direction. The stored download median stays at 95.5,
  // so it is the count of qualifying samples that makes the row read "not measured".
  c.ExpectedUploadMbps = 0;
  d.report.Throughput.Download.QualifyingSamples = 0;
  plan = Visible(Section(Render(d.report, d.bytes), "plan"));
  EXPECT_THAT(plan, HasSubstr("Download | 100.0 Mbps | not measured |"));
  EXPECT_THAT(plan, HasSubstr("Upload | not set |"));

  // The expected download speed is still 100 here, so the mode alone decides that nothing is
  // compared.
  c.ExpectedSpeedMode = "variable";
  EXPECT_THAT(Visible(Section(Render(d.report, d.bytes), "plan")),
              HasSubstr("No comparison: the user described the plan's speed as variable."));
}

TEST(Render, HostileTextStaysText) {
  Doc d = Load("healthy.json");
  auto& r = d.report;
  // Each text tries to leave a different context: this one a style element, the next one a quoted
  // attribute, and the one for DNSServers a single-quoted attribute.
  const std::string script = "</style><script>alert(1)</script>";
  const std::string img = "\"><img src=x onerror=alert(1)>";
  r.Network.AdapterName = script;
  r.Network.Gateway = img;
  r.Network.DNSServers = {"' onmouseover='alert(1)"};
  r.HTTPMeasurements[0].URL = "javascript:alert(document.cookie)";
  r.HTTPMeasurements[1].Error = "&amp; <b>bold</b>";
  r.Traces[0].Hops[1].Hostname = "\xFF\xFE<svg onload=alert(1)>";
  r.Traces[0].Target = "<iframe src=//x>";
  r.Diagnoses[0].Summary = "<script>alert(2)</script>";
  r.Diagnoses[0].Evidence = {"<a href=\"http://x\">click</a>"};
  r.RegionalProbes[0].DisplayName = "<style>body{display:none}</style>";
  r.RegionalProbes[0].Validation.Meta.Identity.PublicHostname = "x\" onerror=\"alert(1)";
  r.TestContamination.Reasons = {"\x1B]0;title\x07 bell"};
  r.Throughput.UploadRuns[0].URL = "javascript:alert(2)";
  // Without a target id the run is named by its URL, which brings the script URL into the sentence
  // about the transfers expected below.
  r.Throughput.UploadRuns[0].TargetID = "";
  r.DNS[0].Target.Label = "<script src=http://x></script>";
  std::string html = Render(r, d.bytes);

  ExpectDocument(html);
  // HTML tag names ignore case, so the page is lower-cased before the search. The space in "<a "
  // and the bracket in "<b>" keep those two from matching other tags, such as "<body>" and "<br>".
  std::string lower = html;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* never : {"<script", "<img", "<iframe", "<a ", "<b>"}) {
    EXPECT_THAT(lower, Not(HasSubstr(never)));
  }
  // Searches the raw page, where the escaped form itself must be found. Text that already looks
  // escaped is escaped again, so "&amp;" becomes "&amp;amp;". Each invalid byte and each control
  // character becomes one U+FFFD, the bytes EF BF BD.
  for (const char* shown :
       {"&lt;/style&gt;&lt;script&gt;alert(1)&lt;/script&gt;",
        "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;", "&#39; onmouseover=&#39;alert(1)",
        "javascript:alert(document.cookie)", "&amp;amp; &lt;b&gt;bold&lt;/b&gt;",
        "\xEF\xBF\xBD\xEF\xBF\xBD&lt;svg onload=alert(1)&gt;", "&lt;iframe src=//x&gt;",
        "&lt;a href=&quot;http://x&quot;&gt;click&lt;/a&gt;",
        "&lt;style&gt;body{display:none}&lt;/style&gt;", "x&quot; onerror=&quot;alert(1)",
        "\xEF\xBF\xBD]0;title\xEF\xBF\xBD bell",
        "Transfers with Johannesburg (lab) "
        "(probe-dom.kestrovan.test), javascript:alert(2).",
        "&lt;script src=http://x&gt;&lt;/script&gt;"}) {
    EXPECT_THAT(html, HasSubstr(shown));
  }
}

// Bidirectional overrides in a report's texts would reverse the rest of
// their line on screen (the header's hash among it): the document drops
// them and keeps the texts.
TEST(Render, BidirectionalControlsAreRemoved) {
  Doc d = Load("bidi.json");
  ExpectDocument(d.html);
  for (size_t i = 0; i < d.html.size();) {
    // Steps by whole characters, since a control can only be recognised from its decoded code
    // point. A length of 0 marks invalid UTF-8 and must stop the test, as the loop would not move
    // on.
    size_t n = base::Utf8SequenceLength(d.html, i);
    ASSERT_GT(n, 0u) << "at " << i;
    ASSERT_FALSE(base::IsBidiControl(base::DecodeUtf8(d.html, i, n)))
        << "at " << i << ": " << d.html.substr(i > 40 ? i - 40 : 0, 80);
    i += n;
  }
  // The header is cut out by hand because Section finds only section elements. The expected text
  // ends in a line feed, so nothing may follow the hash on its line.
  size_t header = d.html.find("<header>");
  ASSERT_NE(header, std::string::npos);
  EXPECT_THAT(
      Visible(d.html.substr(header, d.html.find("</header>") - header)),
      HasSubstr("Measured 2026-12-16 02:59:35 UTC by Kestrovan 0.3.8-beta (x86). Report "
                "SHA-256 374330e1e8f117df2ea2d20f48fafc8a7bca7cdee48231fb711e25b5bf334c41.\n"));
  std::string text = Visible(d.html);
  for (const char* shown : {"connection reset by peer", "A website failed.", "shop.test: reset",
                            "https://news.test/"}) {
    EXPECT_THAT(text, HasSubstr(shown));
  }
}

TEST(Render, OddNumbersNeverReachThePictures) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Doc d = Load("bufferbloat.json");
  auto& r = d.report;
  auto& l = r.LoadedLatency;
  l.Idle.Samples.clear();        // an empty phase
  l.Download.Samples.resize(1);  // a single reply
  // The samples cover the ways a value can be impossible to plot: not a number, infinite,
  // negative, far out of scale, and with a start time far away or unset.
  l.Upload.Samples[0].DurationMS = nan;
  l.Upload.Samples[1].DurationMS = inf;
  l.Upload.Samples[2].DurationMS = -5;
  l.Upload.Samples[3].DurationMS = 1e300;
  l.Upload.Samples[4].StartedAt = base::Time::FromUnix(253402300799, 0);  // year 9999
  l.Upload.Samples[5].StartedAt = base::Time();                           // not recorded
  l.UploadInflationMS = nan;
  r.Throughput.DownloadRuns[0].Mbps = nan;
  r.Throughput.DownloadRuns[1].Mbps = -inf;
  r.Throughput.DownloadRuns[2].Mbps = 1e308;
  r.Throughput.Download.SustainedMedianMbps = inf;
  r.Traces[0].Hops[0].LatenciesMS = {nan, -1};
  r.Traces[0].Hops[1].LatenciesMS = {inf};
  r.Traces[0].MajorRTTIncreases = {{1, 2, nan}};
  std::string html = Render(r, d.bytes);
  ExpectDocument(html);
  // Unusable values must not cost a picture: the count is still one latency chart, two rate charts
  // and two paths.
  EXPECT_EQ(Count(html, "<svg "), 5u);
  // This covers the text as well as the coordinates, so a missing figure has to read "n/a", as in
  // the increase checked next.
  EXPECT_THAT(html, Not(HasSubstr("nan")));
  EXPECT_THAT(Visible(Section(html, "measurements")),
              HasSubstr("Increase during upload | n/a over the idle median"));
}

TEST(Pictures, EmptyAndSinglePointInputs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The pictures are drawn while the table is being built; the loop below only compares them. A
  // latency series is a name, its points as time and value, and the times of lost replies.
  struct Case {
    std::string name, svg, want;
  } cases[] = {
      {"no series", svg::LatencyOverTime({}), "No reply times were recorded."},
      {"only bad points", svg::LatencyOverTime({{"Idle", {{nan, 1}, {1, nan}, {2, -1}}, {nan}}}),
       "No reply times were recorded."},
      {"one point", svg::LatencyOverTime({{"Idle", {{0, 0}}, {}}}), "<circle "},
      {"only lost replies", svg::LatencyOverTime({{"Idle", {}, {3}}}), "no reply (marked"},
      {"no transfers", svg::TransferRates({}, 10), "No transfers were recorded."},
      {"nothing moved", svg::TransferRates({{"0 B", 0, svg::BarKind::kFailed}}, 0),
       "No transfer moved any data."},
      {"one transfer", svg::TransferRates({{"5 MB", 20, svg::BarKind::kCounted}}, 20),
       "sustained median 20.0 Mbps"},
      {"no hops", svg::Path({}), "No hops were recorded."},
      {"silent hops",
       svg::Path({{"1", "", false, 0, ""},
                  {"2\xE2\x80\x93"
                   "20",
                   "", false, nan, ""}}),
       "no reply"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(c.svg, HasSubstr(c.want)) << c.name;
    // A picture on its own must bring no style element, hence 0 here against 1 for a whole
    // document.
    EXPECT_EQ(ExpectOnlyOwnMarkup(c.svg), 0u) << c.name;
  }
}

TEST(Text, TimesKeepTheirOffset) {
  // The time is shown in the offset it was recorded with, not converted to UTC. Fractions are cut
  // off and not rounded, so 03.999 stays 03, and the year 1 zero time counts as not recorded.
  struct Case {
    const char *rfc3339, *want;
  } cases[] = {
      {"2026-12-16T05:00:03.999+02:00", "2026-12-16 05:00:03 UTC+02:00"},
      {"2026-12-15T23:30:03-03:30", "2026-12-15 23:30:03 UTC-03:30"},
      {"2026-12-16T03:00:03.827136024Z", "2026-12-16 03:00:03 UTC"},
      {"0001-01-01T00:00:00Z", "not recorded"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::When(base::Time::ParseRFC3339(c.rfc3339).value()), c.want) << c.rfc3339;
  }
  // Years apart, where a difference in nanoseconds would overflow.
  EXPECT_EQ(text::SecondsBetween(base::Time(), base::Time::FromUnix(253402300799, 500000000)),
            253402300799.0 - base::Time::kZeroUnix + 0.5);
}

TEST(Text, NumbersAreReadableAndNeverNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(text::Fixed(2.0635, 1), "2.1");
  EXPECT_EQ(text::Fixed(-0.04, 1), "0.0");  // no "-0.0"
  EXPECT_EQ(text::Fixed(-3.26, 1), "-3.3");
  EXPECT_EQ(text::Fixed(nan, 1), "n/a");
  EXPECT_EQ(text::Ms(std::numeric_limits<double>::infinity()), "n/a");
  EXPECT_EQ(text::Mbps(88.69753873199772), "88.7 Mbps");
  EXPECT_EQ(text::Percent(2.7027027027027026), "2.7%");
  // The argument types are spelled out so that signed and unsigned counts are both covered. The
  // largest uint64_t would print as -1 if it passed through a signed type.
  EXPECT_EQ(text::Count(int64_t{0}), "0");
  EXPECT_EQ(text::Count(int64_t{999}), "999");
  EXPECT_EQ(text::Count(int64_t{1000}), "1,000");
  EXPECT_EQ(text::Count(int64_t{-1234567}), "-1,234,567");
  EXPECT_EQ(text::Count(std::numeric_limits<uint64_t>::max()), "18,446,744,073,709,551,615");
  EXPECT_EQ(text::Bytes(int64_t{46100000}), "46,100,000 bytes (46.1 MB)");
  // A whole number of seconds has no decimal, while others are rounded to one: 55.46 gives "55.5
  // s".
  EXPECT_EQ(text::Seconds(15), "15 s");
  EXPECT_EQ(text::Seconds(55.46), "55.5 s");
}

// Only a final ".json", in any letter case, is replaced; any other name keeps all of its text and
// gets the suffix added. Dots in a directory name do not count as an extension, and a file called
// just ".json" keeps its name, as nothing would be left of it.
TEST(DefaultPath, BesideTheReport) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"r.json", "r-evidence.html"},
      {"reports/kestrovan-20261216-030003.json", "reports/kestrovan-20261216-030003-evidence.html"},
      {"dir/a.b.JSON", "dir/a.b-evidence.html"},
      {"C:\\Users\\x\\r.Json", "C:\\Users\\x\\r-evidence.html"},
      {"dir.v2/noext", "dir.v2/noext-evidence.html"},
      {"r.json.bak", "r.json.bak-evidence.html"},
      {"dir/.json", "dir/.json-evidence.html"},
      {".json", ".json-evidence.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace kestrovan::evidence
