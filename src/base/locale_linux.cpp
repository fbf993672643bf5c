#include <clocale>

#include "base/locale.h"

namespace kestrovan::base {

void AdoptUserLocale() {
  std::setlocale(LC_ALL, "");
  // Error texts of the C library and of libraries translated through it
  // (GLib's included) stay as the analysis expects them.
  std::setlocale(LC_MESSAGES, "C");
}

}  // namespace kestrovan::base
