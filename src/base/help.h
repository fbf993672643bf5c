// A program's help as data, shown on the terminal (--help) and as a manual
// page in roff (man(7) macros). Both come from the same description, so the
// page cannot say something the terminal does not.
#pragma once

#include <string>
#include <vector>

namespace kestrovan::base::help {

// One argument, option, file, variable or exit status.
struct Item {
  std::string name;     // "--timeout", "HOST", "settings.json", "2"
  std::string value;    // what follows an option: "DURATION"; empty for none
  std::string meaning;  // sentences, plain text
  std::string def;      // the default when the option is absent; may be empty
};

// One way of calling a program or verb.
struct Form {
  std::string usage;  // after "usage: ": "kestrovan ping HOST [--count N]"
  std::string about;
  std::vector<Item> arguments, options;
  std::vector<std::string> notes;     // paragraphs after the options
  std::vector<std::string> examples;  // whole command lines
};

// A form as the terminal shows it, lines wrapped at 80 columns.
std::string Text(const Form& f);

// A section of a manual page: a heading, paragraphs, then items.
struct Section {
  std::string title;  // "FILES"
  std::vector<std::string> paragraphs;
  std::vector<Item> items;
};

// A verb of a program with verbs: its forms under one subsection.
struct Verb {
  std::string name, summary;
  std::vector<Form> forms;
};

struct Page {
  std::string name, version, date;  // date as "2026-12-18"
  std::string tagline;              // the NAME line after the dash
  std::vector<std::string> synopsis;
  std::vector<std::string> description;
  std::vector<Verb> verbs;  // COMMANDS, when there are any
  std::vector<Item> options;
  std::vector<Section> sections;      // after OPTIONS: FILES, ENVIRONMENT, EXIT STATUS
  std::vector<std::string> examples;  // whole command lines
};

// The day a page is dated, "YYYY-MM-DD": SOURCE_DATE_EPOCH's when set (so
// a package build gives the same page every time), else today's.
std::string PageDate();

// The page in roff for section 1.
std::string Roff(const Page& p);

}  // namespace kestrovan::base::help
