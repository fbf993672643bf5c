// The process's locale, set once at start-up by every program.
#pragma once

namespace kestrovan::base {

// Adopts the user's locale from the environment (LC_ALL, LC_*, LANG), so
// that the toolkit and dates shown to a person follow it, but keeps the C
// library's message texts (strerror, gai_strerror) in English: they are
// stored in reports, and the analysis reads them. A locale the machine
// lacks leaves "C" in place. Numbers never go through the locale: Format,
// the JSON writer and every reader of numbers use the "C" rules.
//
// Call it first in main, before any thread starts: the locale is the whole
// process's and setting it is not thread-safe.
void AdoptUserLocale();

}  // namespace kestrovan::base
