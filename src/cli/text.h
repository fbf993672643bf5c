// Texts from outside (what devices announced, what a saved report holds)
// on the terminal.
#pragma once

#include <string>

namespace kestrovan::cli {

// `s` as is when it is plain text; quoted with escapes when it holds
// control characters (which could move the cursor or retitle the
// terminal), bidirectional controls (which reorder what is shown) or bytes
// that are no UTF-8.
std::string Safe(const std::string& s);

}  // namespace kestrovan::cli
