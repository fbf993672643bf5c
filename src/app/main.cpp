// kestrovan-desktop: the desktop application. With the acceptance switch
// it runs one full diagnostic headless and prints a JSON line; its help,
// version and manual page print without a window; otherwise it opens the
// window.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/platform.h"
#include "base/help.h"
#include "base/locale.h"
#include "shell/shell.h"

// The release channel the page's update check reads; set at configure time.
#ifndef KV_RELEASE_MANIFEST_URL
#define KV_RELEASE_MANIFEST_URL ""
#endif
#ifndef KV_RELEASE_HOME_URL
#define KV_RELEASE_HOME_URL ""
#endif

namespace {

using kestrovan::base::help::Item;

// One constant for the lookup in main, the help and the manual page, so the texts name the
// variable that is really read.
const char* kAcceptanceVariable = "KESTROVAN_ACCEPTANCE_RUN";

// The source of both the `--help` text and most of the manual page. An option changed here changes
// in both, but the synopsis in Manpage is written out separately.
kestrovan::base::help::Form Help() {
  kestrovan::base::help::Form f;
  f.usage = "kestrovan-desktop [--acceptance-full | --help | --version | --manpage]";
  f.about =
      "Opens the desktop application's window: a diagnostic of this computer's internet line "
      "with a plain-language result, the saved reports, the devices of the local network and "
      "the settings. It keeps its files in the same configuration folder as the kestrovan "
      "command.";
  f.options = {
      {"--acceptance-full", "",
       std::string("run one full diagnostic without a window and print one JSON line (its "
                   "status, report path, times and version); only when the environment sets ") +
           kAcceptanceVariable + "=1, else the window opens",
       ""},
      {"-h, --help", "", "show this help", ""},
      {"--version", "", "print the version", ""},
      {"--manpage", "", "print the manual page in roff", ""},
  };
  f.notes = {
      "Other arguments are ignored. The window needs a graphical session (DISPLAY or "
      "WAYLAND_DISPLAY); help, version and the manual page do not."};
  f.examples = {"kestrovan-desktop",
                std::string(kAcceptanceVariable) + "=1 kestrovan-desktop --acceptance-full"};
  return f;
}

// Takes the description, notes, options and examples from Help and adds the sections only a manual
// page has: files, environment and exit status.
std::string Manpage() {
  using namespace kestrovan;
  base::help::Form f = Help();
  base::help::Page page;
  page.name = "kestrovan-desktop";
  page.version = app::kVersion;
  page.date = base::help::PageDate();
  page.tagline = "the desktop application for diagnosing an internet line";
  page.synopsis = {"[--acceptance-full | --help | --version | --manpage]"};
  page.description = {f.about};
  for (const auto& n : f.notes) page.description.push_back(n);
  page.options = f.options;
  // The variable's name is printed literally for the reader; nothing is expanded here.
  const std::string folder = std::string("$XDG_CONFIG_HOME/") + app::kConfigFolderName;
  page.sections.push_back(
      {"FILES",
       {"The configuration folder is " + folder + ", or ~/.config/" + app::kConfigFolderName +
        " when XDG_CONFIG_HOME is unset. kestrovan(1) works on the same files."},
       {{folder + "/settings.json", "", "the settings", ""},
        {folder + "/network-inventory.json", "", "the device inventory", ""},
        {folder + "/reports/", "", "where reports are saved unless the settings name another",
         ""}}});
  page.sections.push_back(
      {"ENVIRONMENT",
       {},
       {{kAcceptanceVariable, "", "1 lets --acceptance-full run", ""},
        {"DISPLAY, WAYLAND_DISPLAY", "", "the graphical session the window opens in", ""},
        {"XDG_CONFIG_HOME", "", "where the configuration folder is, when an absolute path", ""}}});
  // Keep these in step with what main returns: RunAcceptance gives 1 for an error and 0 otherwise,
  // and the window's code comes from `shell.Run()`.
  page.sections.push_back(
      {"EXIT STATUS",
       {},
       {{"0", "", "the window was closed, or the acceptance run succeeded", ""},
        {"1", "", "the window could not open, or the acceptance run failed", ""}}});
  page.examples = f.examples;
  return base::help::Roff(page);
}

}  // namespace

// Answers the text-only switches first, then the acceptance run, and opens the window for
// everything else.
int main(int argc, char** argv) {
  using namespace kestrovan;
  base::AdoptUserLocale();
  std::vector<std::string> args(argv + 1, argv + argc);
  // Before the application object: these touch no file and open no window.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(base::help::Text(Help()).c_str(), stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("kestrovan-desktop %s\n", app::kVersion);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--manpage") {
    std::fputs(Manpage().c_str(), stdout);
    return 0;
  }
  // Declared before `shell` and therefore destroyed after it. The callbacks given to the window
  // refer to this object, so it has to outlive the shell.
  app::App application;
  // getenv gives null for an unset variable, which IsAcceptanceRun accepts. Then the switch alone
  // falls through to the window.
  if (app::IsAcceptanceRun(args, std::getenv(kAcceptanceVariable))) {
    return app::RunAcceptance(application, stdout);
  }

  shell::Options window;
  window.title = "Ardwen Kestrovan Manager";
  window.width = 1240;
  window.height = 820;
  window.minWidth = 980;
  window.minHeight = 680;
  window.background = {8, 18, 32, 1};
  // The table is a temporary that lives as long as the loop, so its handlers can be moved out
  // instead of copied.
  for (auto& [name, op] : application.operations()) window.operations.emplace(name, std::move(op));
  // Startup and shutdown are only registered here; the shell supplies their context. RunAcceptance
  // instead calls initialize and shutdown itself.
  window.startup = [&application](const base::Context& ctx) { application.startup(ctx); };
  window.shutdown = [&application](const base::Context& ctx) { application.shutdown(ctx); };
  window.openExternal = app::OpenWithDefaultHandler;
  // An empty string unless the build defines the macro; the same holds for the home address below.
  window.releaseManifestURL = KV_RELEASE_MANIFEST_URL;
  window.releaseHomeURL = KV_RELEASE_HOME_URL;
  window.storageName = app::kConfigFolderName;

  // `window` is moved from here, so every option has to be set above this line.
  shell::Shell shell(std::move(window));
  // The emitter holds the shell's queue by itself: the application's
  // background tasks may still emit while `shell` is being destroyed.
  application.emitter = shell.emitter();
  // The emitter is set before this call because the application sends through it: with none set,
  // Preflight drops its progress messages.
  return shell.Run();
}
