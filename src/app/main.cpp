// kestrovan-desktop: the desktop application. With the acceptance switch
// it runs one full diagnostic headless and prints a JSON line; otherwise
// it opens the window.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"

int main(int argc, char** argv) {
  using namespace kestrovan;
  std::vector<std::string> args(argv + 1, argv + argc);
  app::App application;
  if (app::IsAcceptanceRun(args, std::getenv("KESTROVAN_ACCEPTANCE_RUN"))) {
    return app::RunAcceptance(application, stdout);
  }
  std::fprintf(stderr, "kestrovan-desktop: no window is available in this build\n");
  return 1;
}
