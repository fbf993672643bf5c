// Parsing of a verb's arguments: "--name value", "--name=value", boolean
// "--name", and positionals. Unknown flags, missing values and surplus
// positionals are usage errors whose message names the flag.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrovan::cli {

class Args {
 public:
  Args(std::string verb, std::string usage) : verb_(std::move(verb)), usage_(std::move(usage)) {}

  void Text(const std::string& name, std::string* out);
  void Flag(const std::string& name, bool* out);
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
