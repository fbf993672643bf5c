#include <clocale>

#include "base/locale.h"

namespace kestrovan::base {

void AdoptUserLocale() {
  // The C runtime has no message category: its strerror texts are English
  // in every locale, and system messages follow the user's language
  // whatever this says.
  std::setlocale(LC_ALL, "");
}

}  // namespace kestrovan::base
