#include "base/help.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace kestrovan::base::help {
namespace {

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Text that would be read as roff requests or escapes stays text.
TEST(Help, RoffKeepsTextFromBeingRead) {
  struct Case {
    std::string meaning, line;
  };
  const Case cases[] = {
      {".SH GONE", "\\&.SH GONE"},
      {"'br", "\\&'br"},
      {"a \\fBbold\\fR word", "a \\efBbold\\efR word"},
      {"two\nlines", "two lines"},
      {"self-contained", "self-contained"},  // prose keeps its hyphens
  };
  for (const auto& c : cases) {
    Page p;
    p.name = "prog";
    p.options = {{"--dry-run", "N", c.meaning, ""}};
    auto lines = Lines(Roff(p));
    auto tp = std::find(lines.begin(), lines.end(), ".TP");
    ASSERT_NE(tp, lines.end());
    ASSERT_LT(tp + 2, lines.end());
    EXPECT_EQ(tp[1], "\\fB\\-\\-dry\\-run\\fR \\fIN\\fR") << c.meaning;
    EXPECT_EQ(tp[2], c.line) << c.meaning;
  }
}

// Wrapped at 80 columns under the label's column; a usage line breaks
// only between its bracketed groups.
TEST(Help, TextWraps) {
  Form f;
  f.usage =
      "prog verb [--first-option VALUE] [--second-option VALUE] [--third-option VALUE] "
      "[--fourth VALUE]";
  std::string long_meaning;
  for (int i = 0; i < 30; ++i) long_meaning += "word ";
  f.options = {{"--a", "X", long_meaning, "3s"},
               {"--a-label-too-long-for-its-column", "VALUE", "short", ""}};
  auto lines = Lines(Text(f));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "usage: prog verb [--first-option VALUE] [--second-option VALUE]");
  EXPECT_EQ(lines[1], "         [--third-option VALUE] [--fourth VALUE]");
  for (const auto& l : lines) EXPECT_LE(l.size(), 80u) << l;
  std::string all = Text(f);
  // Meanings start in one column, at most 26.
  const std::string column(26, ' ');
  EXPECT_NE(all.find("\n  --a X" + column.substr(7) + "word word"), std::string::npos) << all;
  EXPECT_NE(all.find("(default: 3s)"), std::string::npos);
  // A label wider than the column puts its meaning on the next line.
  EXPECT_NE(all.find("  --a-label-too-long-for-its-column VALUE\n" + column + "short\n"),
            std::string::npos)
      << all;
}

}  // namespace
}  // namespace kestrovan::base::help
