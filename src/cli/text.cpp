#include "cli/text.h"

#include "base/format.h"

namespace kestrovan::cli {

std::string Safe(const std::string& s) {
  // Quotes and backslashes alone are plain text: they neither move the
  // cursor nor reorder anything.
  std::string plain = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') plain += '\\';
    plain += c;
  }
  plain += '"';
  std::string quoted = base::Quote(s);
  return quoted == plain ? s : quoted;
}

}  // namespace kestrovan::cli
