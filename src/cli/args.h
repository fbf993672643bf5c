// Parsing of a verb's arguments: "--name value", "--name=value", boolean
// "--name", and positionals. Unknown flags, missing values and surplus
// positionals are usage errors whose message names the flag.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"

namespace kestrovan::cli {

class Args {
 public:
  Args(std::string verb, std::string usage) : verb_(std::move(verb)), usage_(std::move(usage)) {}

  void Text(const std::string& name, std::string* out);
  void Flag(const std::string& name, bool* out);
  // A positive duration such as "500ms" or "3s"; `out` keeps its value when
  // the flag is absent.
  void Duration(const std::string& name, base::Duration* out);
  // A whole number from `min` to `max`; `out` keeps its value when absent.
  void Int(const std::string& name, int* out, int min, int max);
  // Positionals in order; `required` of them must be present.
  void Positional(const std::string& name, std::string* out, bool required);

  // Parses; on error prints "kestrovan VERB: message" and the usage to
  // stderr and returns false. "--help" prints the usage and returns false
  // with help() set.
  bool Parse(const std::vector<std::string>& args);
  bool help() const { return help_; }

 private:
  std::string verb_, usage_;
  std::map<std::string, std::string*> texts_;
  std::map<std::string, bool*> flags_;
  std::map<std::string, base::Duration*> durations_;
  struct IntFlag {
    int* out;
    int min, max;
  };
  std::map<std::string, IntFlag> ints_;
  struct Pos {
    std::string name;
    std::string* out;
    bool required;
  };
  std::vector<Pos> positionals_;
  bool help_ = false;
};

// Prints "kestrovan: message" (or "kestrovan VERB: message") to stderr.
void PrintError(const std::string& verb, const std::string& message);

}  // namespace kestrovan::cli
