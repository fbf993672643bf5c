// The markup side of the evidence document: every text from a report
// (names the network handed out, URLs, error texts) passes through Escape,
// and the writer only ever emits tags and attribute names the program
// chose, so nothing from a report becomes markup.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrovan::evidence::html {

// `text` as valid UTF-8 without control characters: invalid bytes and
// controls other than tab and line feed become U+FFFD; bidirectional
// controls (embeddings, overrides, isolates, direction marks) are removed.
std::string Sanitize(std::string_view text);

// Sanitize, then & < > " ' as character references: safe as element
// content and as a quoted attribute value.
std::string Escape(std::string_view text);

// At most `max_chars` code points of sanitized text, with "…" in place of
// the rest.
std::string Clip(std::string_view text, size_t max_chars);

// One table cell: plain text (line feeds become line breaks) and an
// optional class from the document's style sheet.
struct Cell {
  std::string text;
  std::string cls;
  Cell(std::string t) : text(std::move(t)) {}  // NOLINT: a cell is most often bare text
  Cell(const char* t) : text(t) {}             // NOLINT
  Cell(std::string t, std::string c) : text(std::move(t)), cls(std::move(c)) {}
};
using Row = std::vector<Cell>;

// Appends markup to one string.
class Writer {
 public:
  // <tag class="cls" id="id">; empty attributes are left out.
  void Open(std::string_view tag, std::string_view cls = {}, std::string_view id = {});
  void Close(std::string_view tag);
  // Escaped text.
  void Text(std::string_view text);
  // <tag class="cls">escaped text</tag>
  void Element(std::string_view tag, std::string_view text, std::string_view cls = {});
  // Markup the program made itself (the pictures).
  void Raw(std::string_view markup) { out_ += markup; }

  // A table with a header row; `cls` classes the table.
  void Table(const std::vector<std::string>& header, const std::vector<Row>& rows,
             std::string_view cls = {});
  // Label and value pairs as a two-column table.
  void Facts(const std::vector<std::pair<std::string, std::string>>& facts);
  // A bulleted list of texts.
  void List(const std::vector<std::string>& items);

  std::string Take() { return std::move(out_); }

 private:
  void CellText(std::string_view text);
  std::string out_;
};

}  // namespace kestrovan::evidence::html
