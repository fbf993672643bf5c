// kestrovan-desktop: the desktop application. With the acceptance switch
// it runs one full diagnostic headless and prints a JSON line; otherwise
// it opens the window.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/platform.h"
#include "base/locale.h"
#include "shell/shell.h"

// The release channel the page's update check reads; set at configure time.
#ifndef KV_RELEASE_MANIFEST_URL
#define KV_RELEASE_MANIFEST_URL ""
#endif
#ifndef KV_RELEASE_HOME_URL
#define KV_RELEASE_HOME_URL ""
#endif

int main(int argc, char** argv) {
  using namespace kestrovan;
  base::AdoptUserLocale();
  std::vector<std::string> args(argv + 1, argv + argc);
  app::App application;
  if (app::IsAcceptanceRun(args, std::getenv("KESTROVAN_ACCEPTANCE_RUN"))) {
    return app::RunAcceptance(application, stdout);
  }

  shell::Options window;
  window.title = "Ardwen Kestrovan Manager";
  window.width = 1240;
  window.height = 820;
  window.minWidth = 980;
  window.minHeight = 680;
  window.background = {8, 18, 32, 1};
  for (auto& [name, op] : application.operations()) window.operations.emplace(name, std::move(op));
  window.startup = [&application](const base::Context& ctx) { application.startup(ctx); };
  window.shutdown = [&application](const base::Context& ctx) { application.shutdown(ctx); };
  window.openExternal = app::OpenWithDefaultHandler;
  window.releaseManifestURL = KV_RELEASE_MANIFEST_URL;
  window.releaseHomeURL = KV_RELEASE_HOME_URL;
  window.storageName = app::kConfigFolderName;

  shell::Shell shell(std::move(window));
  // The emitter holds the shell's queue by itself: the application's
  // background tasks may still emit while `shell` is being destroyed.
  application.emitter = shell.emitter();
  return shell.Run();
}
