/*
 * Builds HTML in a string while keeping report text from being read as markup. Text is first
 * sanitized to valid UTF-8 without control characters, then its reserved characters are escaped,
 * then it is appended; table cells, list items, classes and ids all take this path. Tag names are
 * written as given, so they must come from the program and not from a report. The caller has to
 * match each Open with a Close.
 */
#include "evidence/html.h"

#include <cstdint>

#include "base/strings.h"

namespace kestrovan::evidence::html {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Sanitizing comes before escaping. Going byte by byte is enough, because the bytes of a
// multi-byte UTF-8 character are all 0x80 or above and cannot equal a reserved character.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : Sanitize(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

std::string Sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = base::Utf8SequenceLength(text, i);
    // Replaces one byte and tries again at the next, so the two bytes FF FE give two replacement
    // characters.
    if (n == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    auto b = static_cast<uint8_t>(text[i]);
    // Tab and line feed are kept, and CellText needs the latter. A carriage return is replaced
    // like the other controls.
    bool control = n == 1 && ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F);
    // C1 controls are U+0080..U+009F: 0xC2 0x80..0x9F.
    bool c1 = n == 2 && b == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0;
    if (control || c1) {
      out += kReplacement;
    } else if (n > 1 && base::IsBidiControl(base::DecodeUtf8(text, i, n))) {
      // Dropped, not replaced: an override would otherwise reverse the rest
      // of its line, the report's hash and figures included.
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string Escape(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

std::string Clip(std::string_view text, size_t max_chars) {
  std::string clean = Sanitize(text);
  size_t chars = 0;
  // Counts characters, not bytes, and cuts only when one more follows the limit: "abc" stays whole
  // at 3 and becomes "ab" plus an ellipsis at 2. The text was sanitized first, so the step is
  // never 0. The result is not escaped.
  for (size_t i = 0; i < clean.size(); i += base::Utf8SequenceLength(clean, i)) {
    if (chars++ == max_chars) return clean.substr(0, i) + "\xE2\x80\xA6";
  }
  return clean;
}

void Writer::Open(std::string_view tag, std::string_view cls, std::string_view id) {
  out_ += '<';
  out_ += tag;
  if (!cls.empty()) {
    out_ += " class=\"";
    AppendEscaped(out_, cls);
    out_ += '"';
  }
  if (!id.empty()) {
    out_ += " id=\"";
    AppendEscaped(out_, id);
    out_ += '"';
  }
  out_ += '>';
}

void Writer::Close(std::string_view tag) {
  out_ += "</";
  out_ += tag;
  out_ += ">\n";
}

void Writer::Text(std::string_view text) {
  AppendEscaped(out_, text);
}

void Writer::Element(std::string_view tag, std::string_view text, std::string_view cls) {
  Open(tag, cls);
  Text(text);
  Close(tag);
}

void Writer::CellText(std::string_view text) {
  size_t start = 0;
  // Each part is escaped by itself and the break is written between them, so "a\nb" gives
  // "a<br>b".
  for (size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1) {
    Text(text.substr(start, nl - start));
    out_ += "<br>";
  }
  Text(text.substr(start));
}

void Writer::Table(const std::vector<std::string>& header, const std::vector<Row>& rows,
                   std::string_view cls) {
  Open("table", cls);
  out_ += "<thead><tr>";
  for (const auto& h : header) {
    out_ += "<th>";
    Text(h);
    out_ += "</th>";
  }
  out_ += "</tr></thead>\n<tbody>\n";
  for (const auto& row : rows) {
    out_ += "<tr>";
    for (const auto& cell : row) {
      Open("td", cell.cls);
      CellText(cell.text);
      out_ += "</td>";
    }
    out_ += "</tr>\n";
  }
  out_ += "</tbody>";
  Close("table");
}

void Writer::Facts(const std::vector<std::pair<std::string, std::string>>& facts) {
  Open("table", "facts");
  out_ += "<tbody>\n";
  for (const auto& [label, value] : facts) {
    out_ += "<tr><th>";
    Text(label);
    out_ += "</th><td>";
    CellText(value);
    out_ += "</td></tr>\n";
  }
  out_ += "</tbody>";
  Close("table");
}

void Writer::List(const std::vector<std::string>& items) {
  out_ += "<ul>\n";
  for (const auto& item : items) Element("li", item);
  out_ += "</ul>\n";
}

}  // namespace kestrovan::evidence::html
