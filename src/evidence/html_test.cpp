#include "evidence/html.h"

#include <gtest/gtest.h>

namespace kestrovan::evidence::html {
namespace {

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

TEST(Escape, MarkupCharactersAndBadBytes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text 1.5 ms", "plain text 1.5 ms"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"' onmouseover='x", "&#39; onmouseover=&#39;x"},
      // Already escaped text is shown as it was written, not interpreted.
      {"&amp; &lt;", "&amp;amp; &amp;lt;"},
      // Valid UTF-8 stays; tab and line feed stay.
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB6\t\n",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB6\t\n"},
      // Invalid bytes, one replacement each.
      {"a\xFF!", "a" + kBad + "!"},
      {"\xC0\xAF", kBad + kBad},                        // overlong '/'
      {"\xED\xA0\x80", kBad + kBad + kBad},             // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},  // above U+10FFFF
      {"end\xE2\x82", "end" + kBad + kBad},             // cut off
      // Controls: C0 (NUL included), DEL, C1.
      {std::string("a\0b", 3), "a" + kBad + "b"},
      {"\x1B[31m\x7F", kBad + "[31m" + kBad},
      {"\xC2\x85\xC2\xA0", kBad + "\xC2\xA0"},
      // Bidirectional controls go; the text around them stays.
      {"a\u202Eexe.txt\u202C\u2066b\u2069\u200E\u200F\u061C\u202A\u202B\u202D\u2067\u2068c",
       "aexe.txtbc"},
      // Right-to-left letters are text, not controls.
      {"\u05E9\u05DC\u05D5\u05DD \u200D\u2028", "\u05E9\u05DC\u05D5\u05DD \u200D\u2028"},
  };
  for (const auto& c : cases) EXPECT_EQ(Escape(c.in), c.want) << c.in;
}

TEST(Clip, CountsCodePointsAndMarksTheCut) {
  EXPECT_EQ(Clip("abcdef", 3), "abc\xE2\x80\xA6");
  EXPECT_EQ(Clip("abc", 3), "abc");
  EXPECT_EQ(Clip("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9\xE2\x80\xA6");
  // A bad byte is one replacement character, never half a sequence.
  EXPECT_EQ(Clip("\xFF\xFF\xFF", 1), kBad + "\xE2\x80\xA6");
  EXPECT_EQ(Clip("", 0), "");
}

TEST(Writer, EscapesTextCellsAndFacts) {
  Writer w;
  w.Open("section", "cls", "id-1");
  w.Table({"<h>"}, {{Cell("a\n<b>", "num")}, {"x&y"}});
  w.Facts({{"k<", "line 1\nline 2"}});
  w.List({"<li>"});
  w.Close("section");
  EXPECT_EQ(w.Take(),
            "<section class=\"cls\" id=\"id-1\"><table><thead><tr><th>&lt;h&gt;</th></tr></thead>\n"
            "<tbody>\n<tr><td class=\"num\">a<br>&lt;b&gt;</td></tr>\n<tr><td>x&amp;y</td></tr>\n"
            "</tbody></table>\n"
            "<table class=\"facts\"><tbody>\n<tr><th>k&lt;</th><td>line 1<br>line 2</td></tr>\n"
            "</tbody></table>\n"
            "<ul>\n<li>&lt;li&gt;</li>\n</ul>\n</section>\n");
}

}  // namespace
}  // namespace kestrovan::evidence::html
