#include "base/help.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "base/time.h"

namespace kestrovan::base::help {
namespace {

constexpr size_t kWidth = 80;

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// `text` wrapped to kWidth, every line indented by `indent` columns except
// the first, which continues a line already `used` columns long.
std::string Wrap(const std::string& text, size_t indent, size_t used) {
  std::string out;
  size_t col = used;
  bool first = true;
  for (const auto& w : Words(text)) {
    if (!first && col + 1 + w.size() > kWidth) {
      out += '\n';
      out.append(indent, ' ');
      col = indent;
    } else if (!first) {
      out += ' ';
      ++col;
    }
    out += w;
    col += w.size();
    first = false;
  }
  return out;
}

// A usage line's words, a bracketed group ("[--profile quick|full]") kept
// as one so a wrapped line never splits an option from its value.
std::vector<std::string> Groups(const std::string& usage) {
  std::vector<std::string> out;
  int depth = 0;
  for (const auto& w : Words(usage)) {
    if (depth > 0) {
      out.back() += " " + w;
    } else {
      out.push_back(w);
    }
    for (char c : w) depth += c == '[' ? 1 : c == ']' ? -1 : 0;
    if (depth < 0) depth = 0;
  }
  return out;
}

// A usage line wrapped under its first word after "usage: ".
std::string WrapUsage(const std::string& usage) {
  std::string out = "usage:";
  size_t col = out.size();
  const size_t indent = 7;
  for (const auto& g : Groups(usage)) {
    if (col > indent && col + 1 + g.size() > kWidth) {
      out += '\n';
      out.append(indent + 2, ' ');
      col = indent + 2;
    } else {
      out += ' ';
      ++col;
    }
    out += g;
    col += g.size();
  }
  return out;
}

std::string Label(const Item& i) {
  return i.value.empty() ? i.name : i.name + " " + i.value;
}

std::string Meaning(const Item& i) {
  return i.def.empty() ? i.meaning : i.meaning + " (default: " + i.def + ")";
}

void Items(std::string& out, const char* heading, const std::vector<Item>& items) {
  if (items.empty()) return;
  out += std::string("\n") + heading + ":\n";
  size_t width = 0;
  for (const auto& i : items) width = std::max(width, Label(i).size());
  width = std::min<size_t>(width, 22);
  const size_t column = 2 + width + 2;
  for (const auto& i : items) {
    std::string label = "  " + Label(i);
    if (label.size() + 2 > column) {
      out += label + "\n" + std::string(column, ' ');
    } else {
      out += label + std::string(column - label.size(), ' ');
    }
    out += Wrap(Meaning(i), column, column) + "\n";
  }
}

// Text for a roff line: backslashes escaped, and a leading dot or quote
// kept from being read as a request. In `code`, hyphens are minus signs so
// the text can be copied into a terminal.
std::string Esc(const std::string& s, bool code = false) {
  std::string out;
  for (char c : s) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-' && code) {
      out += "\\-";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string Collapse(const std::string& s) {
  std::string out;
  for (const auto& w : Words(s)) out += (out.empty() ? "" : " ") + w;
  return out;
}

void RoffItems(std::string& out, const std::vector<Item>& items) {
  for (const auto& i : items) {
    out += ".TP\n\\fB" + Esc(i.name, true) + "\\fR";
    if (!i.value.empty()) out += " \\fI" + Esc(i.value, true) + "\\fR";
    out += '\n';
    out += Esc(Meaning(i));
    out += '\n';
  }
}

void RoffExamples(std::string& out, const std::vector<std::string>& examples) {
  if (examples.empty()) return;
  out += std::string(".PP\n") + (examples.size() == 1 ? "Example:" : "Examples:") + "\n.RS\n.nf\n";
  for (const auto& e : examples) out += Esc(e, true) + "\n";
  out += ".fi\n.RE\n";
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// A blank line, then `text` and a line end. (Appended piece by piece:
// GCC 12 warns falsely on a literal plus a temporary string.)
void Paragraph(std::string& out, const std::string& text) {
  out += '\n';
  out += text;
  out += '\n';
}

}  // namespace

std::string Text(const Form& f) {
  std::string out = WrapUsage(f.usage);
  out += '\n';
  if (!f.about.empty()) Paragraph(out, Wrap(f.about, 0, 0));
  Items(out, "arguments", f.arguments);
  Items(out, "options", f.options);
  for (const auto& n : f.notes) Paragraph(out, Wrap(n, 0, 0));
  if (!f.examples.empty()) {
    out += f.examples.size() == 1 ? "\nexample:\n" : "\nexamples:\n";
    for (const auto& e : f.examples) out += "  " + e + "\n";
  }
  return out;
}

std::string PageDate() {
  int64_t t = Time::Now().unix_seconds();
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    t = std::strtoll(epoch, nullptr, 10);
  }
  return Time::FromUnix(t, 0).RFC3339().substr(0, 10);
}

std::string Roff(const Page& p) {
  std::string out;
  out += ".TH " + Upper(p.name) + " 1 \"" + p.date + "\" \"" + p.name + " " + p.version +
         "\" \"User Commands\"\n";
  // Flags and paths read badly hyphenated or stretched: ragged right, no
  // hyphenation.
  out += ".nh\n.ad l\n";
  out += ".SH NAME\n" + Esc(p.name, true) + " \\- " + Esc(p.tagline) + "\n";
  out += ".SH SYNOPSIS\n";
  for (size_t i = 0; i < p.synopsis.size(); ++i) {
    out += (i == 0 ? "" : ".br\n") + std::string("\\fB") + Esc(p.name, true) + "\\fR " +
           Esc(p.synopsis[i], true) + "\n";
  }
  out += ".SH DESCRIPTION\n";
  for (size_t i = 0; i < p.description.size(); ++i) {
    out += (i == 0 ? "" : ".PP\n") + Esc(p.description[i]) + "\n";
  }
  if (!p.verbs.empty()) {
    out += ".SH COMMANDS\n";
    for (const auto& v : p.verbs) {
      out += ".SS " + Esc(v.name, true) + "\n" + Esc(v.summary) + ".\n";
      for (const auto& f : v.forms) {
        out += ".PP\n\\fB" + Esc(Collapse(f.usage), true) + "\\fR\n";
        if (!f.about.empty()) out += ".PP\n" + Esc(f.about) + "\n";
        RoffItems(out, f.arguments);
        RoffItems(out, f.options);
        for (const auto& n : f.notes) out += ".PP\n" + Esc(n) + "\n";
        RoffExamples(out, f.examples);
      }
    }
  }
  if (!p.options.empty()) {
    out += ".SH OPTIONS\n";
    RoffItems(out, p.options);
  }
  for (const auto& s : p.sections) {
    out += ".SH " + Esc(s.title) + "\n";
    for (size_t i = 0; i < s.paragraphs.size(); ++i) {
      out += (i == 0 ? "" : ".PP\n") + Esc(s.paragraphs[i]) + "\n";
    }
    RoffItems(out, s.items);
  }
  if (!p.examples.empty()) {
    out += ".SH EXAMPLES\n";
    out += ".nf\n";
    for (const auto& e : p.examples) out += Esc(e, true) + "\n";
    out += ".fi\n";
  }
  return out;
}

}  // namespace kestrovan::base::help
