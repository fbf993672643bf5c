/*
 * Reads a verb's words into variables that the caller owns. A caller builds an Args, declares its
 * flags and positionals, then calls Parse; each declaration stores a pointer for the parser and a
 * row for the help. Defaults shown in the help are read at declaration, so the variables must be
 * set before and must outlive Parse. Values are written as the words are met, so a failed Parse
 * may leave some of them changed.
 */
#include "cli/args.h"

#include <cstdio>
#include <cstdlib>

namespace kestrovan::cli {

void PrintError(const std::string& verb, const std::string& message) {
  std::fprintf(stderr, "kestrovan%s%s: %s\n", verb.empty() ? "" : " ", verb.c_str(),
               message.c_str());
}

namespace {
// Shared by every Args in the process, without a lock; null means that help is printed.
std::vector<base::help::Form>* help_sink = nullptr;
}  // namespace

void Args::CaptureHelp(std::vector<base::help::Form>* sink) {
  help_sink = sink;
}

Args::Args(std::string verb, std::string usage, std::string about)
    : verb_(std::move(verb)), usage_(std::move(usage)) {
  form_.usage = "kestrovan " + usage_;
  form_.about = std::move(about);
}

void Args::Text(const std::string& name, std::string* out, const std::string& value,
                const std::string& meaning, const std::string& def) {
  texts_[name] = out;
  form_.options.push_back({"--" + name, value, meaning, def.empty() ? *out : def});
}
void Args::Flag(const std::string& name, bool* out, const std::string& meaning) {
  flags_[name] = out;
  form_.options.push_back({"--" + name, "", meaning, ""});
}
void Args::Duration(const std::string& name, base::Duration* out, const std::string& meaning,
                    const std::string& def) {
  durations_[name] = out;
  std::string shown = def;
  // A zero duration shows no default in the help.
  if (shown.empty() && out->count() > 0) shown = base::DurationString(*out);
  form_.options.push_back({"--" + name, "DURATION", meaning, shown});
}
void Args::Int(const std::string& name, int* out, int min, int max, const std::string& meaning,
               const std::string& def) {
  ints_[name] = {out, min, max};
  std::string shown = def;
  if (shown.empty() && *out != 0) shown = std::to_string(*out);
  form_.options.push_back({"--" + name, "N",
                           meaning + ", " + std::to_string(min) + " to " + std::to_string(max),
                           shown});
}
// Words fill positionals in the order of declaration, so required ones have to be declared before
// optional ones.
void Args::Positional(const std::string& name, std::string* out, bool required,
                      const std::string& meaning) {
  positionals_.push_back({name, out, required});
  form_.arguments.push_back({name, "", required ? meaning : meaning + " (optional)", ""});
}
void Args::Note(const std::string& text) {
  form_.notes.push_back(text);
}
void Args::Example(const std::string& command_line) {
  form_.examples.push_back(command_line);
}

// Returns false both for bad usage and for help; callers ask help() to choose the exit status.
bool Args::Parse(const std::vector<std::string>& args) {
  auto usage_error = [&](const std::string& msg) {
    PrintError(verb_, msg);
    std::fprintf(stderr, "usage: kestrovan %s\n", usage_.c_str());
    return false;
  };
  size_t pos = 0;
  bool only_positionals = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!only_positionals && a == "--") {
      only_positionals = true;
      continue;
    }
    // A lone "-" counts as a positional, and so does everything after "--".
    if (!only_positionals && a.size() > 1 && a[0] == '-') {
      if (a == "-h" || a == "--help") {
        help_ = true;
        // Works on a copy, so the added rows do not pile up in form_ if Parse runs again.
        base::help::Form form = form_;
        if (!durations_.empty()) {
          form.notes.insert(form.notes.begin(),
                            "A DURATION is a number and a unit (ms, s, m or h), such as 500ms, "
                            "2s, 1.5s, 1m or 1m30s.");
        }
        if (help_sink != nullptr) {
          help_sink->push_back(std::move(form));
        } else {
          // The page says once, under OPTIONS, that every verb takes it.
          form.options.push_back({"-h, --help", "", "show this help", ""});
          std::fputs(base::help::Text(form).c_str(), stdout);
        }
        return false;
      }
      // One dash or two select the same flag. The split is at the first "=", so "--name=a=b" gives
      // the value "a=b", and "--name=" gives an empty value rather than a missing one.
      std::string name = a.substr(a[1] == '-' ? 2 : 1);
      std::optional<std::string> value;
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      if (auto f = flags_.find(name); f != flags_.end()) {
        if (value) return usage_error("flag --" + name + " takes no value");
        *f->second = true;
        continue;
      }
      auto t = texts_.find(name);
      auto d = durations_.find(name);
      auto n = ints_.find(name);
      if (t == texts_.end() && d == durations_.end() && n == ints_.end()) {
        return usage_error("unknown flag " + a);
      }
      if (!value) {
        if (i + 1 >= args.size()) return usage_error("flag --" + name + " needs a value");
        // Takes the next word whatever it looks like, so "--count -5" passes "-5" as the value.
        value = args[++i];
      }
      if (t != texts_.end()) {
        *t->second = *value;
        continue;
      }
      if (n != ints_.end()) {
        char* end = nullptr;
        long v = std::strtol(value->c_str(), &end, 10);
        // strtol stops at the first character it cannot use, so "12x" leaves end at the "x" and is
        // refused. Empty text needs its own test, because end then already points at the
        // terminator.
        if (value->empty() || *end != '\0' || v < n->second.min || v > n->second.max) {
          return usage_error("--" + name + ": expected a whole number from " +
                             std::to_string(n->second.min) + " to " +
                             std::to_string(n->second.max) + ", got \"" + *value + "\"");
        }
        *n->second.out = static_cast<int>(v);
        continue;
      }
      // Text and whole-number flags have continued the loop by now, so d is a valid entry here.
      auto parsed = base::ParseDuration(*value);
      // "0" is a valid duration text but is refused here, since the value must be above zero.
      if (!parsed.ok() || parsed.value().count() <= 0) {
        return usage_error("--" + name +
                           ": expected a positive duration such as 500ms or 3s, got \"" + *value +
                           "\"");
      }
      *d->second = parsed.value();
      continue;
    }
    if (pos >= positionals_.size()) return usage_error("unexpected argument \"" + a + "\"");
    *positionals_[pos++].out = a;
  }
  // Optional positionals that got no word keep the value the caller gave them.
  for (; pos < positionals_.size(); ++pos) {
    if (positionals_[pos].required) return usage_error("missing " + positionals_[pos].name);
  }
  return true;
}

}  // namespace kestrovan::cli
