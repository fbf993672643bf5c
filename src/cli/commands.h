// The kestrovan command line: one verb per file, each registering itself
// here. Exit status: 0 success, 1 the operation failed, 2 bad usage.
#pragma once

#include <string>
#include <vector>

namespace kestrovan::cli {

using Handler = int (*)(const std::vector<std::string>& args);

struct Command {
  const char* name;
  const char* summary;  // what it does
  Handler handler;
  // The verb's forms, each the word after the verb that selects it ("" for
  // none): "devices" has {"", "refresh", "set"}. A verb's help is its
  // forms' help, each from the handler given the form and "--help".
  std::vector<std::string> forms = {""};
};

// Declared at namespace scope in a verb's file: `Register r{{"run", ...}};`
struct Register {
  explicit Register(Command c);
};

const std::vector<Command>& Commands();

}  // namespace kestrovan::cli
