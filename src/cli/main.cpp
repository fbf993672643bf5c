// The kestrovan command: dispatches to the verb named first; its help and
// manual page.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/help.h"
#include "base/locale.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "model/model.h"

namespace kestrovan::cli {

namespace {
// Collects the verbs and dispatches to them. Each command file defines a static Register object
// whose constructor adds its Command to this registry before main runs; main then looks up the
// first argument and passes the remaining ones to that verb's handler. Help and the manual page
// call the same handlers with "--help", so argument descriptions live only in the handlers. The
// vector is a function-local static because the initialisation order across source files is
// unspecified: it is built on first use, whichever Register comes first.
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

// The everyday verbs first (a diagnostic and its reports), then the
// inventory and settings, then the single measurements. A verb missing here
// is listed last.
constexpr const char* kOrder[] = {
    "run",      "present", "diagnose", "reports", "evidence", "show",  "devices", "settings",
    "discover", "ping",    "dns",      "tcp",     "http",     "trace", "probe",   "throughput"};

// Makes two passes: first the verbs in kOrder's sequence, skipping names that are not registered,
// then the registered verbs kOrder lacks, in registration order. The pointers refer to elements of
// the registry, so they hold only while no further verb is registered.
std::vector<const Command*> Ordered() {
  std::vector<const Command*> out;
  for (const char* name : kOrder) {
    for (const auto& c : Commands()) {
      if (name == std::string(c.name)) out.push_back(&c);
    }
  }
  for (const auto& c : Commands()) {
    bool listed = false;
    for (const char* name : kOrder) listed = listed || name == std::string(c.name);
    if (!listed) out.push_back(&c);
  }
  return out;
}

// Matches the name exactly, including case, and returns null when there is no such verb. Verbs
// missing from kOrder are found too, since that list affects display only.
const Command* Find(const std::string& name) {
  for (const auto& c : Commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Goes to stdout when help was asked for and to stderr when it accompanies a usage error. The name
// column is 10 wide, which "throughput" fills exactly; a longer verb would push its summary out of
// line.
void Usage(FILE* out) {
  std::fprintf(out,
               "usage: kestrovan VERB [ARGS]\n"
               "       kestrovan help [VERB]\n"
               "       kestrovan --version\n\nverbs:\n");
  for (const Command* c : Ordered()) std::fprintf(out, "  %-10s %s\n", c->name, c->summary);
  std::fprintf(out,
               "\n'kestrovan VERB --help' or 'kestrovan help VERB' shows a verb's arguments.\n");
}

// Every form's help, as the handler prints it for "--help".
int VerbHelp(const Command& c) {
  bool first = true;
  for (const auto& form : c.forms) {
    if (!first) std::printf("\n");
    first = false;
    std::vector<std::string> args;
    // For probe this gives {"validate", "--help"} and then {"status", "--help"}. An empty form
    // stands for a verb without a sub-verb, whose handler gets "--help" alone.
    if (!form.empty()) args.push_back(form);
    args.push_back("--help");
    c.handler(args);
  }
  return 0;
}

// Builds the page from fixed texts plus the argument help of each registered verb, then writes it
// to stdout as roff. A new verb or flag therefore shows up without a change here, while the files,
// environment and exit status sections are kept by hand.
int Manpage() {
  using base::help::Item;
  base::help::Page page;
  page.name = "kestrovan";
  page.version = model::kAgentVersion;
  page.date = base::help::PageDate();
  page.tagline = "diagnose a home or small-office internet line";
  page.synopsis = {"VERB [ARGS]", "help [VERB]", "help --manpage", "--version"};
  page.description = {
      "kestrovan measures an internet line from the computer it runs on: the local network and "
      "its gateway, name lookups, public services and websites, and throughput and latency "
      "against controlled probes. A diagnostic saves a report, analyses where a fault lies "
      "(this computer, the local network, the provider or a remote service) and says what to "
      "do about it.",
      "Each verb is one task. The everyday ones run a diagnostic and work with its reports; the "
      "others take one measurement each. Reports, settings and the device inventory are the "
      "same files the desktop application, kestrovan-desktop, uses."};
  // Each verb's forms, gathered from the same parsers that print --help.
  std::vector<base::help::Form> forms;
  // From here on a handler called with "--help" delivers its help into forms. The pointer refers
  // to a local variable, so it must be reset before this function returns.
  Args::CaptureHelp(&forms);
  for (const Command* c : Ordered()) {
    base::help::Verb verb{c->name, c->summary, {}};
    for (const auto& form : c->forms) {
      // The entries of the previous call have been moved from but are still in the vector; without
      // clearing, they would be added to the verb again.
      forms.clear();
      std::vector<std::string> args;
      if (!form.empty()) args.push_back(form);
      args.push_back("--help");
      c->handler(args);
      for (auto& f : forms) verb.forms.push_back(std::move(f));
    }
    page.verbs.push_back(std::move(verb));
  }
  // Ends the capture once the last verb has been asked.
  Args::CaptureHelp(nullptr);
  page.options = {
      {"-h, --help", "", "show the list of verbs and exit; after a verb, that verb's help", ""},
      {"--version", "", "print the program's version and exit", ""}};
  // The variable's name is meant literally, as text for the reader; the environment is not
  // consulted.
  const std::string folder = std::string("$XDG_CONFIG_HOME/") + app::kConfigFolderName;
  page.sections.push_back(
      {"FILES",
       {"The configuration folder is $XDG_CONFIG_HOME/" + std::string(app::kConfigFolderName) +
        ", or ~/.config/" + app::kConfigFolderName + " when XDG_CONFIG_HOME is unset."},
       {{folder + "/settings.json", "", "the settings (see settings)", ""},
        {folder + "/network-inventory.json", "", "the device inventory (see devices)", ""},
        {folder + "/reports/", "",
         "where reports are saved unless the settings name another folder", ""},
        {"targets.json", "",
         "the targets file (see run): the one in the working folder, else "
         "the one shipped with the program",
         ""}}});
  page.sections.push_back(
      {"ENVIRONMENT",
       {},
       {{"XDG_CONFIG_HOME", "", "where the configuration folder is, when an absolute path", ""},
        {"HOME", "", "the configuration folder's place when XDG_CONFIG_HOME is unset", ""}}});
  page.sections.push_back(
      {"EXIT STATUS",
       {},
       {{"0", "", "success", ""},
        {"1", "", "the measurement or operation failed", ""},
        {"2", "", "bad usage: an unknown verb or flag, or a refused value", ""}}});
  // In the present example the quotes enclose only the folder name, so a name with spaces stays
  // one argument while the shell can still expand the unquoted tilde.
  page.examples = {"kestrovan run",
                   "kestrovan run --profile full --website https://www.example.com",
                   "kestrovan reports",
                   "kestrovan present ~/.config/\"" + std::string(app::kConfigFolderName) +
                       "\"/reports/REPORT.json",
                   "kestrovan ping 192.168.1.1 --count 10"};
  std::fputs(base::help::Roff(page).c_str(), stdout);
  return 0;
}

}  // namespace

// Runs during static initialisation, before main, and stores a copy of the command.
Register::Register(Command c) {
  Registry().push_back(c);
}

// Gives read-only access to the registry; entries are added through Register.
const std::vector<Command>& Commands() {
  return Registry();
}

}  // namespace kestrovan::cli

// Handles the program's own options first, then the verbs. Usage errors found here return 2;
// otherwise the handler's return value becomes the exit status.
int main(int argc, char** argv) {
  using namespace kestrovan::cli;
  kestrovan::base::AdoptUserLocale();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    Usage(stderr);
    return 2;
  }
  if (args[0] == "--version") {
    std::printf("kestrovan %s\n", kestrovan::model::kAgentVersion);
    return 0;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    // "--help" and "-h" show the general usage whatever follows them; only the word "help" goes on
    // to look at a verb.
    if (args.size() == 1 || args[0] != "help") {
      Usage(stdout);
      return 0;
    }
    if (args.size() == 2 && args[1] == "--manpage") return Manpage();
    // With more than one word after "help", c stays null and the message below asks for a single
    // verb.
    const Command* c = args.size() == 2 ? Find(args[1]) : nullptr;
    if (c == nullptr) {
      PrintError("help", args.size() == 2 ? "unknown verb \"" + args[1] + "\""
                                          : "expected one verb or --manpage");
      std::fprintf(stderr, "usage: kestrovan help [VERB | --manpage]\n");
      return 2;
    }
    return VerbHelp(*c);
  }
  const Command* c = Find(args[0]);
  if (c == nullptr) {
    PrintError("", "unknown verb \"" + args[0] + "\"");
    Usage(stderr);
    return 2;
  }
  // The handler does not see its own name: "kestrovan ping HOST --count 10" passes on {"HOST",
  // "--count", "10"}.
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // A verb of several forms shows them all.
  if (c->forms.size() > 1 && rest.size() == 1 && (rest[0] == "--help" || rest[0] == "-h")) {
    return VerbHelp(*c);
  }
  return c->handler(rest);
}
