// Parsing of a verb's arguments: "--name value", "--name=value", boolean
// "--name", and positionals. Unknown flags, missing values and surplus
// positionals are usage errors whose message names the flag.
//
// Every flag and positional is declared with its meaning, so "--help" and
// the manual page are made from the same table the parser reads.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/help.h"
#include "base/time.h"

namespace kestrovan::cli {

class Args {
 public:
  // `usage` is the line after "kestrovan "; `about` says what the form does.
  Args(std::string verb, std::string usage, std::string about);

  // A flag with a value; `value` names it in the help ("URL", "quick|full").
  // The default shown is `def`, else what `out` already holds.
  void Text(const std::string& name, std::string* out, const std::string& value,
            const std::string& meaning, const std::string& def = "");
  void Flag(const std::string& name, bool* out, const std::string& meaning);
  // A positive duration such as "500ms" or "3s"; `out` keeps its value when
  // the flag is absent.
  void Duration(const std::string& name, base::Duration* out, const std::string& meaning,
                const std::string& def = "");
  // A whole number from `min` to `max`; `out` keeps its value when absent.
  void Int(const std::string& name, int* out, int min, int max, const std::string& meaning,
           const std::string& def = "");
  // Positionals in order; `required` of them must be present.
  void Positional(const std::string& name, std::string* out, bool required,
                  const std::string& meaning);
  // A paragraph after the options, and a whole command line to show.
  void Note(const std::string& text);
  void Example(const std::string& command_line);

  // Parses; on error prints "kestrovan VERB: message" and the usage to
  // stderr and returns false. "--help" prints the help and returns false
  // with help() set.
  bool Parse(const std::vector<std::string>& args);
  bool help() const { return help_; }

  // While set, "--help" adds the form's help here instead of printing it:
  // how the manual page gathers every verb's help.
  static void CaptureHelp(std::vector<base::help::Form>* sink);

 private:
  std::string verb_, usage_;
  base::help::Form form_;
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
