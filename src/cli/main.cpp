// The kestrovan command: dispatches to the verb named first.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/locale.h"
#include "cli/args.h"
#include "cli/commands.h"

namespace kestrovan::cli {

namespace {
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

void Usage(FILE* out) {
  std::fprintf(out, "usage: kestrovan VERB [ARGS]\n\nverbs:\n");
  for (const auto& c : Commands()) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
  std::fprintf(out, "\n'kestrovan VERB --help' shows a verb's arguments.\n");
}
}  // namespace

Register::Register(Command c) {
  Registry().push_back(c);
}

const std::vector<Command>& Commands() {
  return Registry();
}

}  // namespace kestrovan::cli

int main(int argc, char** argv) {
  using namespace kestrovan::cli;
  kestrovan::base::AdoptUserLocale();
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
      !std::strcmp(argv[1], "help")) {
    Usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& c : Commands()) {
    if (c.name == std::string(argv[1])) return c.handler(args);
  }
  PrintError("", std::string("unknown verb \"") + argv[1] + "\"");
  Usage(stderr);
  return 2;
}
